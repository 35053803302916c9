/*
 * Holds a colour as either two hex texts or two fixed values and picks one only in `resolve`,
 * where the opacity is applied last. The widget overload first asks the appearance centre which
 * look applies.
 */
#include "core/design/design_color.h"

#include "core/design/palette.h"

namespace tandro {

DesignColor::DesignColor(const QColor& color) : dark_(color), light_(color) {}

DesignColor::DesignColor(const QColor& dark, const QColor& light) : dark_(dark), light_(light) {}

DesignColor DesignColor::adaptive(QString darkHex, QString lightHex) {
    DesignColor color;
    color.hex_ = true;
    color.darkHex_ = std::move(darkHex);
    color.lightHex_ = std::move(lightHex);
    return color;
}

DesignColor DesignColor::withOpacity(qreal opacity) const {
    DesignColor copy = *this;
    // Multiplies, so calls stack: 0.5 applied twice leaves 0.25 of the colour's own alpha.
    copy.opacity_ *= opacity;
    return copy;
}

QColor DesignColor::resolve(Appearance appearance) const {
    QColor color = hex_ ? Palette::adaptiveColor(appearance, darkHex_, lightHex_)
                        : (appearance == Appearance::dark ? dark_ : light_);
    if (opacity_ != 1.0) color.setAlphaF(static_cast<float>(color.alphaF() * opacity_));
    return color;
}

QColor DesignColor::resolve(const QWidget* widget) const {
    return resolve(AppearanceCenter::shared().appearanceOf(widget));
}

}  // namespace tandro
