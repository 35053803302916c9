/*
 * Fades a widget out and in through an opacity effect, driven by an endless two-part animation. An
 * event filter on the widget ties the animation to its show and hide events. The modifier and the
 * effect are children of the widget, and the animations hang below the modifier, so they all go
 * with the widget. A separate static function computes the same curve from an elapsed time alone.
 */
#include "core/design/pulse_modifier.h"

#include "core/design/design_easing.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QWidget>

namespace tandro {

PulseModifier* PulseModifier::apply(QWidget* target) {
    return new PulseModifier(target);
}

PulseModifier::PulseModifier(QWidget* target) : QObject(target), target_(target) {
    effect_ = new QGraphicsOpacityEffect(target);
    effect_->setOpacity(1.0);
    // The widget takes ownership of the effect and deletes one it had before, so a widget cannot
    // combine this pulse with another graphics effect.
    target->setGraphicsEffect(effect_);

    auto* group = new QSequentialAnimationGroup(this);
    auto* fadeOut = new QPropertyAnimation(effect_, "opacity", group);
    fadeOut->setDuration(kHalfPeriodMs);
    fadeOut->setStartValue(1.0);
    fadeOut->setEndValue(kDimmedOpacity);
    fadeOut->setEasingCurve(DesignEasing::easeInOut());
    auto* fadeIn = new QPropertyAnimation(effect_, "opacity", group);
    fadeIn->setDuration(kHalfPeriodMs);
    fadeIn->setStartValue(kDimmedOpacity);
    fadeIn->setEndValue(1.0);
    fadeIn->setEasingCurve(DesignEasing::easeInOut());
    group->addAnimation(fadeOut);
    group->addAnimation(fadeIn);
    group->setLoopCount(-1);
    animation_ = group;

    target->installEventFilter(this);
    // A widget that is already visible sends no further show event, so the pulse has to begin
    // here.
    if (target->isVisible()) start();
}

qreal PulseModifier::opacityAt(qint64 elapsedMs) {
    static const QEasingCurve curve = DesignEasing::easeInOut();
    // The second remainder brings negative times into range: with a period of 1800, -100 becomes
    // 1700, while 2000 becomes 200. A phase of exactly 900 starts the rise at 0.4.
    const qint64 phase = ((elapsedMs % (2 * kHalfPeriodMs)) + 2 * kHalfPeriodMs) % (2 * kHalfPeriodMs);
    const qreal fall = 1.0 - kDimmedOpacity;
    if (phase < kHalfPeriodMs) return 1.0 - fall * curve.valueForProgress(qreal(phase) / kHalfPeriodMs);
    return kDimmedOpacity + fall * curve.valueForProgress(qreal(phase - kHalfPeriodMs) / kHalfPeriodMs);
}

qreal PulseModifier::opacity() const {
    return effect_->opacity();
}

bool PulseModifier::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) {
        if (event->type() == QEvent::Show) start();
        else if (event->type() == QEvent::Hide) stop();
    }
    // The base returns false, so the widget still receives its own events.
    return QObject::eventFilter(watched, event);
}

void PulseModifier::start() {
    if (pulsing_) return;
    pulsing_ = true;
    animation_->start();
}

void PulseModifier::stop() {
    if (!pulsing_) return;
    pulsing_ = false;
    animation_->stop();
    // Stopping leaves the effect at whatever opacity it had reached, so it is reset by hand.
    effect_->setOpacity(1.0);
}

}  // namespace tandro
