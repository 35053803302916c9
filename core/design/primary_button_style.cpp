/*
 * Draws push buttons as an accent-coloured rounded shape with a white label, scaled about its
 * centre while pressed. Setting the style on a button polishes it, which installs the press
 * animation; each animation step repaints the button, and drawing reads the current scale back
 * from the button's property. Other control elements and size queries go to the base style.
 */
#include "core/design/primary_button_style.h"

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

// A rest value of 1.0 means unscaled, so a widget without the property is drawn at its natural
// size.
constexpr PressAnimation kPress{"tandroPressScale", 1.0, PrimaryButtonStyle::kPressedScale, PrimaryButtonStyle::kScaleMs};
constexpr qreal kPaddingH = 12;
constexpr qreal kPaddingV = 6;

// Used for both measuring and drawing; a different font in either place would make the label miss
// its computed size.
QFont labelFont() {
    return DesignFonts::system(13, QFont::DemiBold);
}

}  // namespace

PrimaryButtonStyle::PrimaryButtonStyle() = default;

PrimaryButtonStyle* PrimaryButtonStyle::apply(QAbstractButton* button) {
    auto* style = new PrimaryButtonStyle();
    // `setStyle` does not take ownership, so the button is made the parent and the style is
    // deleted with it.
    style->setParent(button);
    button->setStyle(style);
    return style;
}

qreal PrimaryButtonStyle::scaleOf(const QWidget* button) {
    return kPress.valueOf(button);
}

void PrimaryButtonStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    // The cast gives null for a widget that is not a button, and `install` then does nothing.
    kPress.install(qobject_cast<QAbstractButton*>(widget));
}

void PrimaryButtonStyle::unpolish(QWidget* widget) {
    kPress.remove(widget);
    QProxyStyle::unpolish(widget);
}

void PrimaryButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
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
    // Moving the centre to the origin before scaling and back afterwards keeps it fixed: at scale
    // 0.9 a button spanning 0 to 100 is drawn from 5 to 95.
    painter->translate(bounds.center());
    painter->scale(scale, scale);
    painter->translate(-bounds.center());
    painter->fillPath(ContinuousShape::roundedRect(bounds, kCornerRadius), Palette::accent().resolve(widget));
    painter->setFont(labelFont());
    painter->setPen(Qt::white);
    painter->drawText(bounds.adjusted(kPaddingH, kPaddingV, -kPaddingH, -kPaddingV), Qt::AlignCenter,
                      buttonOption->text);
    painter->restore();
}

QSize PrimaryButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                           const QWidget* widget) const {
    const auto* buttonOption = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (type != CT_PushButton || !buttonOption) return QProxyStyle::sizeFromContents(type, option, size, widget);
    const QFontMetricsF metrics(labelFont());
    // The size passed in is ignored. A label 40.3 wide gives 64.3 with both paddings, rounded up
    // to 65.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(buttonOption->text) + 2 * kPaddingH)),
                 static_cast<int>(std::ceil(metrics.height() + 2 * kPaddingV)));
}

}  // namespace tandro
