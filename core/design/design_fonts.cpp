/*
 * Builds the fonts the design draws with. The three font builders pass their size through
 * `fontPointSize`, so text and symbols scale alike with the primary screen's logical resolution.
 */
#include "core/design/design_fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

namespace tandro {

namespace {
// A symbol glyph fills its em square with a small margin; drawn 1.2 times the
// text size it matches the height of the text it sits beside.
constexpr qreal kSymbolScale = 1.2;
}  // namespace

const QString& DesignFonts::systemFamily() {
    static const QString family = QStringLiteral("Inter");
    return family;
}

const QString& DesignFonts::monospacedFamily() {
    static const QString family = QStringLiteral("JetBrains Mono");
    return family;
}

const QString& DesignFonts::emojiFamily() {
    static const QString family = QStringLiteral("Noto Color Emoji");
    return family;
}

const QString& DesignFonts::symbolFamily() {
    static const QString family = QStringLiteral("Material Icons");
    return family;
}

qreal DesignFonts::fontPointSize(qreal size) {
    // Stays in force without a GUI application or a primary screen, so sizes can still be computed
    // there.
    qreal dpi = 96.0;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (QScreen* screen = app->primaryScreen()) dpi = screen->logicalDotsPerInchY();
    }
    // A point is 1/72 inch, so at 96 dpi a design size of 13 becomes 9.75 and covers 13 logical
    // pixels.
    return size * 72.0 / dpi;
}

QFont DesignFonts::system(qreal size, QFont::Weight weight) {
    QFont font;
    // Order matters: the emoji family is consulted only for characters the first family lacks.
    font.setFamilies({systemFamily(), emojiFamily()});
    font.setPointSizeF(fontPointSize(size));
    font.setWeight(weight);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont DesignFonts::monospaced(qreal size, QFont::Weight weight) {
    QFont font;
    font.setFamilies({monospacedFamily(), emojiFamily()});
    font.setPointSizeF(fontPointSize(size));
    font.setWeight(weight);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

QFont DesignFonts::symbol(qreal size) {
    QFont font(symbolFamily());
    // Scaled before conversion: size 20 becomes 24 logical pixels, which is 18 points at 96 dpi.
    font.setPointSizeF(fontPointSize(size * kSymbolScale));
    font.setStyleStrategy(QFont::NoFontMerging);  // never fall back to another font's glyph
    return font;
}

bool DesignFonts::isInstalled(const QString& family) {
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

}  // namespace tandro
