/*
 * Paints and measures push buttons itself and leaves other elements to the base style. Each button
 * gets its own style object; polishing installs the variant's press animation, and painting reads
 * that animation's current value from the button. The font and padding helpers serve both
 * measuring and drawing, so the size asked for matches the label drawn. Colours are resolved
 * against the widget at each paint.
 */
#include "core/design/button_style.h"

#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/palette.h"
#include "core/design/press_animation.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QStyleOptionButton>

#include <cmath>

namespace tandro {

namespace {

// Primary and secondary buttons ease a drawing scale; a ghost button eases the
// opacity of its pressed body.
constexpr PressAnimation kScalePress{"tandroPressScale", 1.0, ButtonStyle::kPressedScale, ButtonStyle::kPressMs};
constexpr PressAnimation kGhostPress{"tandroGhostPressed", 0.0, 1.0, ButtonStyle::kPressMs};
constexpr qreal kPaddingV = 6;
constexpr qreal kBorderWidth = 1;

// Polish and unpolish both choose through here. The variant is fixed at construction, so the
// animation removed is the one that was installed.
const PressAnimation& pressOf(ButtonStyle::Variant variant) {
    return variant == ButtonStyle::Variant::ghost ? kGhostPress : kScalePress;
}

}  // namespace

ButtonStyle::ButtonStyle(Variant variant) : variant_(variant) {}

// QWidget::setStyle does not take ownership, so the button is made the parent and deletes the
// style with itself. One style per button also keeps setDestructive from affecting others.
ButtonStyle* ButtonStyle::apply(QAbstractButton* button, Variant variant) {
    auto* style = new ButtonStyle(variant);
    style->setParent(button);
    button->setStyle(style);
    return style;
}

qreal ButtonStyle::scaleOf(const QWidget* button) {
    return kScalePress.valueOf(button);
}

qreal ButtonStyle::pressedAmount(const QWidget* button) {
    return kGhostPress.valueOf(button);
}

void ButtonStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    pressOf(variant_).install(qobject_cast<QAbstractButton*>(widget));
}

void ButtonStyle::unpolish(QWidget* widget) {
    pressOf(variant_).remove(widget);
    QProxyStyle::unpolish(widget);
}

QFont ButtonStyle::labelFont() const {
    return DesignFonts::system(13, variant_ == Variant::primary ? QFont::DemiBold : QFont::Medium);
}

qreal ButtonStyle::horizontalPadding() const {
    return variant_ == Variant::ghost ? 10 : 12;
}

QColor ButtonStyle::labelColor(const QStyleOption& option, const QWidget* widget) const {
    switch (variant_) {
        case Variant::primary:
            return Qt::white;
        case Variant::secondary:
            return Palette::textPrimary().resolve(widget);
        case Variant::ghost:
            break;
    }
    // Only ghost buttons get this far, so the destructive red and the disabled dimming leave the
    // other two variants unchanged.
    QColor ink = (destructive_ ? Palette::red() : Palette::textPrimary()).resolve(widget);
    if (!(option.state & State_Enabled)) ink.setAlphaF(0.4f);
    return ink;
}

void ButtonStyle::paintBody(QPainter& painter, const QRectF& bounds, const QWidget* widget) const {
    switch (variant_) {
        case Variant::primary:
            painter.fillPath(ContinuousShape::roundedRect(bounds, kCornerRadius), Palette::accent().resolve(widget));
            return;
        case Variant::secondary: {
            painter.fillPath(ContinuousShape::roundedRect(bounds, kCornerRadius),
                             Palette::surfaceRaised().resolve(widget));
            // The outline lies inside the shape: a 1-point line centred half a point in.
            const qreal half = kBorderWidth / 2;
            // The radius shrinks with the inset, from 8 to 7.5, so the outline's corners share
            // their centres with the fill's.
            painter.strokePath(ContinuousShape::roundedRect(bounds.adjusted(half, half, -half, -half),
                                                            kCornerRadius - half),
                               QPen(Palette::border().resolve(widget), kBorderWidth));
            return;
        }
        case Variant::ghost:
            if (const qreal pressed = pressedAmount(widget); pressed > 0) {
                // Halfway through a press the body is drawn at half opacity. The painter must
                // return to full opacity afterwards, because the label is drawn next with the same
                // painter.
                painter.setOpacity(pressed);
                painter.fillPath(ContinuousShape::roundedRect(bounds, kCornerRadius), Palette::fill().resolve(widget));
                painter.setOpacity(1.0);
            }
            return;
    }
}

void ButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
    const auto* buttonOption = qstyleoption_cast<const QStyleOptionButton*>(option);
    // The cast gives null for an option of another type, so past this check the option can be used
    // without further tests.
    if (element != CE_PushButton || !buttonOption) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const QRectF bounds = option->rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (variant_ != Variant::ghost) {
        const qreal scale = scaleOf(widget);
        // Moving the centre to the origin first makes the button shrink evenly: at 0.98 a button
        // 100 wide from x = 0 spans 1 to 99. The transform stays until restore, so the label
        // shrinks with the body.
        painter->translate(bounds.center());
        painter->scale(scale, scale);
        painter->translate(-bounds.center());
    }
    paintBody(*painter, bounds, widget);
    painter->setFont(labelFont());
    painter->setPen(labelColor(*option, widget));
    const qreal padH = horizontalPadding();
    painter->drawText(bounds.adjusted(padH, kPaddingV, -padH, -kPaddingV), Qt::AlignCenter, buttonOption->text);
    painter->restore();
}

QSize ButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                    const QWidget* widget) const {
    const auto* buttonOption = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (type != CT_PushButton || !buttonOption) return QProxyStyle::sizeFromContents(type, option, size, widget);
    const QFontMetricsF metrics(labelFont());
    // The passed-in size is ignored: the width comes from the text in the style's own font.
    // Rounding up avoids clipping; a primary label 40.3 wide needs 64.3 with padding and gets 65.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(buttonOption->text) + 2 * horizontalPadding())),
                 static_cast<int>(std::ceil(metrics.height() + 2 * kPaddingV)));
}

}  // namespace tandro
