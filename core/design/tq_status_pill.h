#pragma once

#include "core/design/design_color.h"
#include "core/meeting_status.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace tandro {

class PulseModifier;

// A meeting's status as a capsule: an optional pulsing 6 × 6 dot and the status
// word at 11 points semibold, 5 apart, padded 8 left and right and 3 above and
// below. Colours per status: red on red-soft while recording, amber on
// amber-soft while transcribing or summarizing, green on green-soft when ready
// (no dot), the standard red on that red at 12 % when failed (no dot).
class TQStatusPill : public QWidget {
    Q_OBJECT

public:
    struct Look {
        QString word;
        bool hasDot;
        DesignColor foreground;  // text and dot
        DesignColor background;
    };

    static Look lookFor(MeetingStatus status);
    // The standard red of the platform (not the palette's red).
    static const DesignColor& standardRed();

    explicit TQStatusPill(MeetingStatus status, QWidget* parent = nullptr);

    // Keeps `pill` in step with the status to show: updated in place, made
    // (a child of `parent`, handed to `place` to lay it out) when there is none
    // yet, or deleted and cleared when there is no status to show.
    static void showStatus(TQStatusPill*& pill, std::optional<MeetingStatus> status, QWidget* parent,
                           const std::function<void(TQStatusPill*)>& place);

    MeetingStatus status() const { return status_; }
    void setStatus(MeetingStatus status);

    // The dot widget (hidden for statuses without a dot) and its pulse.
    QWidget* dot() const { return dot_; }
    PulseModifier* pulse() const { return pulse_; }

    // The dot's own opacity, for a pill rendered into a picture, where the
    // pulse's effect draws nothing: the picture's painter gives the pulse.
    void setDotOpacity(qreal opacity);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyStatus();

    MeetingStatus status_;
    QWidget* dot_;
    PulseModifier* pulse_;
    class DesignText* word_;
};

}  // namespace tandro
