/*
 * Eases a dynamic property of a button between a rest and a pressed value and repaints the button
 * at each step. The animation is a direct child of the button whose object name equals the
 * property name, so it can be found again without any separate record.
 */
#include "core/design/press_animation.h"

#include "core/design/design_easing.h"

#include <QAbstractButton>
#include <QVariantAnimation>

namespace tandro {

namespace {

QVariantAnimation* animationOf(const QWidget* widget, const char* name) {
    return widget->findChild<QVariantAnimation*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
}

}  // namespace

void PressAnimation::install(QAbstractButton* button) const {
    // Null is accepted because the button styles pass the result of a cast that fails for other
    // widgets.
    if (!button || animationOf(button, property)) return;
    button->setAttribute(Qt::WA_TranslucentBackground);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty(property, rest);

    auto* animation = new QVariantAnimation(button);
    animation->setObjectName(QLatin1String(property));
    animation->setDuration(durationMs);
    animation->setEasingCurve(DesignEasing::easeOut());
    // The handlers keep this pointer and not a copy of the characters, so `property` must point to
    // text that outlives the button, such as a literal.
    const char* name = property;
    QObject::connect(animation, &QVariantAnimation::valueChanged, button, [button, name](const QVariant& value) {
        button->setProperty(name, value.toDouble());
        button->update();
    });
    // Eases from wherever the value is now, so a quick release turns back mid-way.
    const PressAnimation self = *this;
    auto animateTo = [button, animation, self](qreal target) {
        animation->stop();
        animation->setStartValue(self.valueOf(button));
        // The full duration applies however short the remaining way is.
        animation->setEndValue(target);
        animation->start();
    };
    QObject::connect(button, &QAbstractButton::pressed, button, [animateTo, self] { animateTo(self.pressed); });
    QObject::connect(button, &QAbstractButton::released, button, [animateTo, self] { animateTo(self.rest); });
}

void PressAnimation::remove(QWidget* widget) const {
    if (auto* animation = animationOf(widget, property)) {
        delete animation;
        // An invalid variant deletes the dynamic property, so `valueOf` falls back to `rest`.
        widget->setProperty(property, QVariant());
    }
}

qreal PressAnimation::valueOf(const QWidget* widget) const {
    const QVariant value = widget ? widget->property(property) : QVariant();
    return value.isValid() ? value.toDouble() : rest;
}

}  // namespace tandro
