#pragma once

#include <QFont>
#include <QString>

namespace tandro {

// The design system's typefaces: Inter as the system font (with Noto Color Emoji
// for emoji), JetBrains Mono as the monospaced design, and the Material Design
// icon font for symbols. Sizes are given in the design's points, one point per
// logical pixel, and converted to the font's point size for the screen's
// logical resolution.
class DesignFonts {
public:
    DesignFonts() = delete;

    static const QString& systemFamily();     // "Inter"
    static const QString& monospacedFamily(); // "JetBrains Mono"
    static const QString& emojiFamily();      // "Noto Color Emoji"
    static const QString& symbolFamily();     // "Material Icons"

    static QFont system(qreal size, QFont::Weight weight = QFont::Normal);
    static QFont monospaced(qreal size, QFont::Weight weight = QFont::Normal);
    // The icon font at the pixel size that makes a symbol look as large as text
    // of `size` points.
    static QFont symbol(qreal size);

    // Whether the font database knows `family` (installed by the setup step).
    static bool isInstalled(const QString& family);

    // Converts a size in design points (logical pixels) to a QFont point size.
    static qreal fontPointSize(qreal size);
};

}  // namespace tandro
