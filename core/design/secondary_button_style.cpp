/*
 * Draws push buttons as a raised surface with a thin outline and a label in the primary text
 * colour, scaled about the centre by the press animation. The style object keeps no press state of
 * its own: polishing a button installs the animation, which stores the scale as a property on the
 * button, and drawing reads it from there. Anything that is not a push button is left to the base
 * style.
 */
#include "core/design/secondary_button_style.h"

#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/palette.h"
#include "core/design/press_animation.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QPen>
#include <QPainter>
#include <QStyleOptionButton>

#include <cmath>

namespace tandro {

namespace {

// The primary style uses the same property name, and `install` skips a button that already has an
// animation of that name. One style must therefore be unpolished before the other can bring in its
// own values.
constexpr PressAnimation kPress{"tandroPressScale", 1.0, SecondaryButtonStyle::kPressedScale, SecondaryButtonStyle::kScaleMs};
constexpr qreal kPaddingH = 12;
constexpr qreal kPaddingV = 6;
// Kept as a floating-point constant because half of it serves as an inset; integer division would
// turn that into 0.
constexpr qreal kBorderWidth = 1;

QFont labelFont() {
    return DesignFonts::system(13, QFont::Medium);
}

}  // namespace

SecondaryButtonStyle::SecondaryButtonStyle() = default;

SecondaryButtonStyle* SecondaryButtonStyle::apply(QAbstractButton* button) {
    auto* style = new SecondaryButtonStyle();
    // The button owns its style, since `setStyle` leaves ownership with the caller.
    style->setParent(button);
    button->setStyle(style);
    return style;
}

qreal SecondaryButtonStyle::scaleOf(const QWidget* button) {
    return kPress.valueOf(button);
}

void SecondaryButtonStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    kPress.install(qobject_cast<QAbstractButton*>(widget));
}

void SecondaryButtonStyle::unpolish(QWidget* widget) {
    // Undoes the steps of `polish` in reverse order, with the base style last.
    kPress.remove(widget);
    QProxyStyle::unpolish(widget);
}

void SecondaryButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const {
    const auto* buttonOption = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || !buttonOption) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // Converted to floating point so that an odd-sized button keeps its true centre, such as 12.5
    // for a width of 25; an integer centre would make the scaling drift.
    const QRectF bounds = option->rect;
    const qreal scale = scaleOf(widget);

    // Saved and restored around the drawing so the scale, font and pen do not leak into what the
    // caller paints next.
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
    // The insets are equal on opposite sides, so the label stays centred on the button.
    painter->drawText(bounds.adjusted(kPaddingH, kPaddingV, -kPaddingH, -kPaddingV), Qt::AlignCenter,
                      buttonOption->text);
    painter->restore();
}

QSize SecondaryButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                           const QWidget* widget) const {
    const auto* buttonOption = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (type != CT_PushButton || !buttonOption) return QProxyStyle::sizeFromContents(type, option, size, widget);
    const QFontMetricsF metrics(labelFont());
    // Built from the label alone, not from `size`: a text height of 16 gives 28 with both
    // paddings. It must use the same font and paddings as `drawControl`.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(buttonOption->text) + 2 * kPaddingH)),
                 static_cast<int>(std::ceil(metrics.height() + 2 * kPaddingV)));
}

}  // namespace tandro
