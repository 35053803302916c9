#include "core/design/secondary_button_style.h"

#include "core/design/continuous_shape.h"
#include "core/design/design_easing.h"
#include "core/design/design_fonts.h"
#include "core/design/palette.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QPen>
#include <QPainter>
#include <QStyleOptionButton>
#include <QVariantAnimation>

#include <cmath>

namespace tandro {

namespace {

constexpr const char* kScaleProperty = "tandroPressScale";
constexpr const char* kAnimationName = "tandroPressAnimation";
constexpr qreal kPaddingH = 12;
constexpr qreal kPaddingV = 6;
constexpr qreal kBorderWidth = 1;

QFont labelFont() {
    return DesignFonts::system(13, QFont::Medium);
}

// Animates the button's scale from wherever it is now to `target`.
void animateScale(QAbstractButton* button, qreal target) {
    auto* animation = button->findChild<QVariantAnimation*>(kAnimationName, Qt::FindDirectChildrenOnly);
    if (!animation) return;
    animation->stop();
    animation->setStartValue(SecondaryButtonStyle::scaleOf(button));
    animation->setEndValue(target);
    animation->start();
}

}  // namespace

SecondaryButtonStyle::SecondaryButtonStyle() = default;

SecondaryButtonStyle* SecondaryButtonStyle::apply(QAbstractButton* button) {
    auto* style = new SecondaryButtonStyle();
    style->setParent(button);
    button->setStyle(style);
    return style;
}

qreal SecondaryButtonStyle::scaleOf(const QWidget* button) {
    const QVariant value = button ? button->property(kScaleProperty) : QVariant();
    return value.isValid() ? value.toDouble() : 1.0;
}

void SecondaryButtonStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (!button || button->findChild<QVariantAnimation*>(kAnimationName, Qt::FindDirectChildrenOnly)) return;
    button->setAttribute(Qt::WA_TranslucentBackground);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty(kScaleProperty, 1.0);

    auto* animation = new QVariantAnimation(button);
    animation->setObjectName(kAnimationName);
    animation->setDuration(kScaleMs);
    animation->setEasingCurve(DesignEasing::easeOut());
    QObject::connect(animation, &QVariantAnimation::valueChanged, button, [button](const QVariant& value) {
        button->setProperty(kScaleProperty, value.toDouble());
        button->update();
    });
    QObject::connect(button, &QAbstractButton::pressed, button, [button] { animateScale(button, kPressedScale); });
    QObject::connect(button, &QAbstractButton::released, button, [button] { animateScale(button, 1.0); });
}

void SecondaryButtonStyle::unpolish(QWidget* widget) {
    if (auto* animation = widget->findChild<QVariantAnimation*>(kAnimationName, Qt::FindDirectChildrenOnly)) {
        delete animation;
        widget->setProperty(kScaleProperty, QVariant());
    }
    QProxyStyle::unpolish(widget);
}

void SecondaryButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const {
    const auto* buttonOption = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || !buttonOption) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const QRectF bounds = option->rect;
    const qreal scale = scaleOf(widget);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(bounds.center());
    painter->scale(scale, scale);
    painter->translate(-bounds.center());
    painter->fillPath(ContinuousShape::roundedRect(bounds, kCornerRadius), Palette::surfaceRaised().resolve(widget));
    // The outline lies inside the shape: a 1-point line centred half a point in.
    QPen outline(Palette::border().resolve(widget), kBorderWidth);
    painter->strokePath(ContinuousShape::roundedRect(bounds.adjusted(kBorderWidth / 2, kBorderWidth / 2,
                                                                     -kBorderWidth / 2, -kBorderWidth / 2),
                                                     kCornerRadius - kBorderWidth / 2),
                        outline);
    painter->setFont(labelFont());
    painter->setPen(Palette::textPrimary().resolve(widget));
    painter->drawText(bounds.adjusted(kPaddingH, kPaddingV, -kPaddingH, -kPaddingV), Qt::AlignCenter,
                      buttonOption->text);
    painter->restore();
}

QSize SecondaryButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                           const QWidget* widget) const {
    const auto* buttonOption = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (type != CT_PushButton || !buttonOption) return QProxyStyle::sizeFromContents(type, option, size, widget);
    const QFontMetricsF metrics(labelFont());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(buttonOption->text) + 2 * kPaddingH)),
                 static_cast<int>(std::ceil(metrics.height() + 2 * kPaddingV)));
}

}  // namespace tandro
