#pragma once

#include "core/design/binding.h"
#include "views/playback_rate.h"

#include <QWidget>

#include <functional>

class QAbstractButton;

namespace tandro {

// A row of five segments, one per playback speed, slowest first. The selected
// segment is drawn inverted. Pressing a segment (also the selected one) writes
// its rate through the binding and then calls `onChange` with it.
class SpeedSelector : public QWidget {
    Q_OBJECT

public:
    using ChangeHandler = std::function<void(PlaybackRate)>;

    SpeedSelector(Binding<PlaybackRate> selected, ChangeHandler onChange, QWidget* parent = nullptr);

    void select(PlaybackRate rate);
    PlaybackRate selected() const { return selected_.get(); }
    // The segment of `rate`.
    QAbstractButton* segment(PlaybackRate rate) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Binding<PlaybackRate> selected_;
    ChangeHandler onChange_;
    std::array<QAbstractButton*, kAllPlaybackRates.size()> segments_{};
};

}  // namespace tandro
