/*
 * Replaces the platform's drawing and sizing of push buttons and leaves other elements to the base
 * style. Polishing a button installs the press animation on it, and each paint then reads the
 * animated amount back to decide how strongly the fill shows. Drawing and sizing share one font
 * and one pair of paddings, so a change to either must reach both. The destructive flag is only
 * read while painting, so setting it does not itself repaint.
 */
#include "settings/ghost_button_style.h"

#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/palette.h"
#include "core/design/press_animation.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyleOptionButton>

#include <cmath>

namespace tandro {

namespace {

constexpr PressAnimation kPress{"tandroGhostPressed", 0.0, 1.0, GhostButtonStyle::kPressMs};
constexpr qreal kPaddingH = 10;
constexpr qreal kPaddingV = 6;

QFont labelFont() { return DesignFonts::system(13, QFont::Medium); }

}  // namespace

GhostButtonStyle::GhostButtonStyle() = default;

GhostButtonStyle* GhostButtonStyle::apply(QAbstractButton* button) {
    auto* style = new GhostButtonStyle();
    // QWidget::setStyle does not take ownership, so the parent is what deletes the style along
    // with its button.
    style->setParent(button);
    button->setStyle(style);
    return style;
}

qreal GhostButtonStyle::pressedAmount(const QWidget* button) {
    return kPress.valueOf(button);
}

void GhostButtonStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    kPress.install(qobject_cast<QAbstractButton*>(widget));
}

void GhostButtonStyle::unpolish(QWidget* widget) {
    kPress.remove(widget);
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
        // The opacity is for the fill alone: at a pressed amount of 0.5 the fill is half shown,
        // and without this reset the label would fade with it.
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
    // Rounded up so that the label is not short of a fraction of a pixel: an advance of 50.3 plus
    // 20 of padding gives 71.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(buttonOption->text) + 2 * kPaddingH)),
                 static_cast<int>(std::ceil(metrics.height() + 2 * kPaddingV)));
}

}  // namespace tandro
