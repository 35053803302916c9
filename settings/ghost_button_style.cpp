#include "settings/ghost_button_style.h"

#include "core/design/continuous_shape.h"
#include "core/design/design_easing.h"
#include "core/design/design_fonts.h"
#include "core/design/palette.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyleOptionButton>
#include <QVariantAnimation>

#include <cmath>

namespace tandro {

namespace {

constexpr const char* kPressedProperty = "tandroGhostPressed";
constexpr const char* kAnimationName = "tandroGhostAnimation";
constexpr qreal kPaddingH = 10;
constexpr qreal kPaddingV = 6;

QFont labelFont() { return DesignFonts::system(13, QFont::Medium); }

void animatePressed(QAbstractButton* button, qreal target) {
    auto* animation = button->findChild<QVariantAnimation*>(kAnimationName, Qt::FindDirectChildrenOnly);
    if (!animation) return;
    animation->stop();
    animation->setStartValue(GhostButtonStyle::pressedAmount(button));
    animation->setEndValue(target);
    animation->start();
}

}  // namespace

GhostButtonStyle::GhostButtonStyle() = default;

GhostButtonStyle* GhostButtonStyle::apply(QAbstractButton* button) {
    auto* style = new GhostButtonStyle();
    style->setParent(button);
    button->setStyle(style);
    return style;
}

qreal GhostButtonStyle::pressedAmount(const QWidget* button) {
    const QVariant value = button ? button->property(kPressedProperty) : QVariant();
    return value.isValid() ? value.toDouble() : 0.0;
}

void GhostButtonStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (!button || button->findChild<QVariantAnimation*>(kAnimationName, Qt::FindDirectChildrenOnly)) return;
    button->setAttribute(Qt::WA_TranslucentBackground);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty(kPressedProperty, 0.0);
    auto* animation = new QVariantAnimation(button);
    animation->setObjectName(kAnimationName);
    animation->setDuration(kPressMs);
    animation->setEasingCurve(DesignEasing::easeOut());
    QObject::connect(animation, &QVariantAnimation::valueChanged, button, [button](const QVariant& value) {
        button->setProperty(kPressedProperty, value.toDouble());
        button->update();
    });
    QObject::connect(button, &QAbstractButton::pressed, button, [button] { animatePressed(button, 1.0); });
    QObject::connect(button, &QAbstractButton::released, button, [button] { animatePressed(button, 0.0); });
}

void GhostButtonStyle::unpolish(QWidget* widget) {
    if (auto* animation = widget->findChild<QVariantAnimation*>(kAnimationName, Qt::FindDirectChildrenOnly)) {
        delete animation;
        widget->setProperty(kPressedProperty, QVariant());
    }
    QProxyStyle::unpolish(widget);
}

void GhostButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                   const QWidget* widget) const {
    const auto* buttonOption = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || !buttonOption) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const QRectF bounds = option->rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const qreal pressed = pressedAmount(widget);
    if (pressed > 0) {
        painter->setOpacity(pressed);
        painter->fillPath(ContinuousShape::roundedRect(bounds, kCornerRadius), Palette::fill().resolve(widget));
        painter->setOpacity(1.0);
    }
    painter->setFont(labelFont());
    QColor ink = (destructive_ ? Palette::red() : Palette::textPrimary()).resolve(widget);
    if (!(option->state & State_Enabled)) ink.setAlphaF(0.4f);
    painter->setPen(ink);
    painter->drawText(bounds.adjusted(kPaddingH, kPaddingV, -kPaddingH, -kPaddingV), Qt::AlignCenter,
                      buttonOption->text);
    painter->restore();
}

QSize GhostButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                         const QWidget* widget) const {
    const auto* buttonOption = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (type != CT_PushButton || !buttonOption) return QProxyStyle::sizeFromContents(type, option, size, widget);
    const QFontMetricsF metrics(labelFont());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(buttonOption->text) + 2 * kPaddingH)),
                 static_cast<int>(std::ceil(metrics.height() + 2 * kPaddingV)));
}

}  // namespace tandro
