#pragma once

#include "core/design/design_color.h"
#include "dictation/dictation_model_status.h"
#include "dictation/dictation_state.h"

#include <QPoint>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;

namespace tandro {

// What a tap on the bubble asks of dictation.
enum class BubbleTapAction { start, stop };

// The floating bubble: a 48-point circle in the middle of a 96-point square that
// shows the dictation state. Listening: two rings ripple out and the glyph's
// bars bob; processing and polishing: an arc spins around the glyph; error: a
// red border, a dimmed glyph and a note above the bubble ("Microphone
// unavailable", or where the speech model stands when the start failed for
// want of it; see `bubbleNote`). State changes cross-fade over 0.2 s.
//
// The note is wider than the square and stands above it, so the view's content
// may reach beyond the square: `contentBounds` says how far (in the square's
// coordinates), and the view draws the square at `-contentBounds().topLeft()`.
// The note keeps within `setTooltipLimits` sideways (the screen's edges), its
// pointer still under it towards the bubble.
//
// A press and release on the circle emits `tapped`; pressing anywhere and
// moving emits `dragged` with each step, so the window can follow.
class DictationBubbleView : public QWidget {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr double kSquare = 96;
    static constexpr double kStateFadeSeconds = 0.2;
    static constexpr double kTooltipRise = 28;  // above the bubble's top half
    static constexpr double kSecondRingDelay = 0.8;
    static constexpr double kGlyphRatio = 0.68;
    static constexpr double kSpinnerRatio = 0.84;

    // The state-dependent look of the bubble.
    struct Look {
        DesignColor fill;
        DesignColor border;
        double borderWidth;
        double bubbleOpacity;
        double glyphOpacity;
        bool rings;
        bool spinner;
        bool tooltip;
    };
    static Look look(DictationState::Case state);
    static QString helpText(DictationState::Case state);
    static BubbleTapAction tapAction(const DictationState& state);

    // The system's window background and its thin translucent material.
    static const DesignColor& windowBackground();
    static const DesignColor& thinMaterial();

    explicit DictationBubbleView(double bubble = 48, QWidget* parent = nullptr);

    // Tests drive time themselves; the default is the steady clock.
    void setClock(Clock clock);

    const DictationState& state() const { return state_; }
    void setState(const DictationState& state);
    QString helpText() const { return helpText(state_.kind); }

    // What the speech model is doing, for the note of a start that failed for want of it.
    void setModelStatus(const DictationModelStatus& model);
    const DictationModelStatus& modelStatus() const { return model_; }
    // The note above the bubble: that of the last error state (it stays while the
    // note fades out).
    const QString& noteText() const { return note_; }

    double bubbleDiameter() const { return bubble_; }
    // The bubble's circle in this widget's coordinates.
    QRectF bubbleRect() const;
    // Everything drawn, in the coordinates of the 96-point square.
    QRectF contentBounds() const;
    // Where the note stands, in the square's coordinates.
    QRectF tooltipRect() const;
    // The horizontal room for the note, in the square's coordinates.
    void setTooltipLimits(std::optional<QRectF> limits);

    // Whether anything moves now (the frame timer runs only then).
    bool isAnimating() const;
    // Brings the drawing and the content bounds up to the clock's time (what
    // each animation frame does).
    void refresh();

    QSize sizeHint() const override;

signals:
    void tapped();
    void dragged(QPoint delta);
    void contentBoundsChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double seconds(std::chrono::steady_clock::time_point since) const;
    // Progress of the cross-fade from the previous look, eased (0...1).
    double fadeProgress() const;
    bool tooltipPresent() const;
    void updateTimer();
    void checkBounds();
    void refreshNote();

    double bubble_;
    Clock clock_;
    DictationState state_ = DictationState::idle();
    DictationModelStatus model_;
    QString note_ = bubbleNote(DictationState::error({}), {});
    Look from_;
    Look to_;
    std::chrono::steady_clock::time_point changedAt_{};
    std::chrono::steady_clock::time_point listeningSince_{};
    std::chrono::steady_clock::time_point spinnerSince_{};
    std::optional<QRectF> tooltipLimits_;
    QRectF lastBounds_;
    QTimer* frames_;

    bool pressed_ = false;
    bool pressedOnBubble_ = false;
    bool dragging_ = false;
    QPoint pressGlobal_;
    QPoint lastGlobal_;
};

}  // namespace tandro
