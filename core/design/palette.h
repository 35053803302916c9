#pragma once

#include "core/design/appearance_center.h"
#include "core/design/design_color.h"

#include <QColor>
#include <QStringView>

namespace tandro {

// The colours every window view draws with. Each has a dark and a light value
// and follows the appearance of the window drawing it. Each colour is created
// once, on first read (thread-safe), and shared for the rest of the process.
class Palette {
public:
    Palette() = delete;

    static const DesignColor& background();     // window backgrounds
    static const DesignColor& surface();        // content panes
    static const DesignColor& surfaceRaised();  // cards and raised rows
    static const DesignColor& fill();           // subtle fills: tags, action-item rows
    static const DesignColor& border();         // hairlines, dividers, outlines
    static const DesignColor& borderStrong();   // strong outlines
    static const DesignColor& textPrimary();
    static const DesignColor& textSecondary();  // also idle icons
    static const DesignColor& textTertiary();   // also section headers and placeholders
    static const DesignColor& accent();         // primary buttons, level bars, checked boxes
    static const DesignColor& accentSoft();
    static const DesignColor& red();            // recording and destructive actions
    static const DesignColor& redSoft();
    static const DesignColor& amber();          // work in progress
    static const DesignColor& amberSoft();
    static const DesignColor& green();          // ready and success
    static const DesignColor& greenSoft();
    static const DesignColor& orange();         // onboarding accents
    static const DesignColor& orangeSoft();

    // Picks the dark text for the dark appearance and the light text otherwise,
    // and parses it with `colorFromHex`.
    static QColor adaptiveColor(Appearance appearance, QStringView darkHex, QStringView lightHex);

    // Parses "#RRGGBB" into an opaque colour. Every character that is not a letter
    // or digit is trimmed from both ends; a leading hexadecimal number (optional
    // 0x/0X) is read from the rest. Only a rest of exactly six characters gives a
    // colour (red, green and blue from the value's three low bytes); anything
    // else is opaque black. Never fails.
    static QColor colorFromHex(QStringView text);
};

}  // namespace tandro
