#pragma once

#include <QObject>

class QAbstractAnimation;
class QGraphicsOpacityEffect;
class QWidget;

namespace tandro {

// Makes a widget fade between full and 0.4 opacity, 0.9 s each way with
// ease-in-out, for as long as it is on screen. The pulse starts each time the
// widget is shown and stops (back at full opacity) when it is hidden.
class PulseModifier : public QObject {
    Q_OBJECT

public:
    static constexpr qreal kDimmedOpacity = 0.4;
    static constexpr int kHalfPeriodMs = 900;

    // Applies the pulse to `target`; the modifier is owned by the target.
    static PulseModifier* apply(QWidget* target);

    // The opacity a pulse shows `elapsedMs` after it started: from full
    // down to 0.4 and back, 0.9 s each way with ease-in-out, repeating. For
    // pictures of a pulsing part that are painted rather than shown.
    static qreal opacityAt(qint64 elapsedMs);

    bool pulsing() const { return pulsing_; }
    // The target's current opacity.
    qreal opacity() const;
    // The repeating animation (for callers that need to inspect or pause it).
    QAbstractAnimation* animation() const { return animation_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit PulseModifier(QWidget* target);
    void start();
    void stop();

    QWidget* target_;
    QGraphicsOpacityEffect* effect_;
    QAbstractAnimation* animation_;
    bool pulsing_ = false;
};

}  // namespace tandro
