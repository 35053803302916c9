/*
 * Computes the look of a save button from its label and two flags, without touching a widget.
 */
#include "views/save_button_look.h"

#include "core/design/design_fonts.h"
#include "core/design/palette.h"

namespace tandro {

ButtonLook saveButtonLook(const QString& text, bool saved, bool enabled) {
    ButtonLook look;
    look.font = DesignFonts::system(13, QFont::DemiBold);
    look.padding = QMarginsF(12, 6, 12, 6);
    look.radius = 8;
    look.spacing = 5;
    const qreal strength = enabled ? 1.0 : 0.5;
    look.background = Palette::accent().withOpacity(strength);
    // The saved state ignores the given text. The rename form passes saved with enabled false, so
    // its green "Saved" is drawn at 0.5.
    if (saved) {
        look.symbol = "checkmark.circle.fill";
        look.symbolSize = 13;
        look.text = QStringLiteral("Saved");
        look.foreground = Palette::green().withOpacity(strength);
    } else {
        look.text = text;
        look.foreground = DesignColor(QColor(Qt::white)).withOpacity(strength);
    }
    return look;
}

}  // namespace tandro
