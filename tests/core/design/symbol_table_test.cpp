/*
 * Checks the table that maps symbol names to glyphs of an icon font, the painter that draws them,
 * and the fonts of the design. The table is compared with three things: the names listed here, the
 * installed font, and the name list that comes with the font package. A missing font fails a test,
 * while a missing name list only skips one. There is no fixture, so tests that use fonts or
 * pixmaps call qtApp() first.
 */
#include "core/design/symbol_table.h"

#include "core/design/design_fonts.h"
#include "core/design/symbol_painter.h"
#include "tests/support/qt_test_app.h"

#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace tandro {
namespace {

// Every system symbol the application's views name.
const char* const kSymbolsInUse[] = {
    "ant", "arrow.right.circle", "arrow.up.circle.fill", "bell", "bookmark.fill",
    "bubble.left.and.bubble.right", "calendar", "checkmark", "checkmark.circle.fill",
    "checkmark.seal.fill", "checkmark.shield.fill", "chevron.right", "clock", "doc", "doc.fill",
    "doc.on.doc", "doc.text", "ellipsis.circle", "envelope", "envelope.badge.checkmark", "folder",
    "gear", "heart", "info.circle", "keyboard", "lightbulb", "link", "list.bullet.rectangle",
    "lock.fill", "lock.shield", "magnifyingglass", "mic", "mic.badge.plus", "mic.circle", "mic.fill",
    "mic.slash", "paperplane.fill", "pause.fill", "pencil", "person.2", "person.circle",
    "person.fill", "person.wave.2", "play.fill", "plus", "sparkles", "stop.fill", "text.alignleft",
    "trash", "waveform", "waveform.badge.microphone", "xmark", "xmark.circle.fill",
};

TEST(SymbolTableTest, EverySymbolInUseHasAGlyphOfTheIconFont) {
    test::qtApp();
    ASSERT_TRUE(DesignFonts::isInstalled(DesignFonts::symbolFamily())) << "icon font not installed";
    const QRawFont raw = QRawFont::fromFont(DesignFonts::symbol(13));
    ASSERT_TRUE(raw.isValid());
    // Qt silently substitutes another font when a family is missing. Without this check the loop
    // could be asking the wrong font for its characters.
    ASSERT_EQ(raw.familyName(), DesignFonts::symbolFamily());
    for (const char* name : kSymbolsInUse) {
        SCOPED_TRACE(name);
        const auto glyph = SymbolTable::glyph(name);
        ASSERT_TRUE(glyph.has_value());
        EXPECT_TRUE(raw.supportsCharacter(QChar(*glyph)));
    }
    // The loop has found every listed name, so an equal count means that the table holds no entry
    // beyond this list. A symbol added to the table must be added here too.
    EXPECT_EQ(SymbolTable::entries().size(), std::size(kSymbolsInUse));
}

TEST(SymbolTableTest, GlyphsMatchTheIconFontsOwnNames) {
    // The font package lists each glyph's name and codepoint.
    QFile list("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss");
    if (!list.open(QIODevice::ReadOnly)) GTEST_SKIP() << "codepoint list of the icon font not installed";
    std::map<std::string, char16_t> codepoints;
    // Captures the quoted name and the hexadecimal number after the colon: a line "abc": e001,
    // gives the name abc and the codepoint 0xe001.
    const QRegularExpression line(R"re("([a-z0-9_]+)":\s*([0-9a-f]+),)re");
    for (auto it = line.globalMatch(QString::fromUtf8(list.readAll())); it.hasNext();) {
        const auto match = it.next();
        codepoints[match.captured(1).toStdString()] = static_cast<char16_t>(match.captured(2).toUInt(nullptr, 16));
    }
    // Fails here if the list has another layout and the pattern matches little, rather than later
    // with a missing name for each entry.
    ASSERT_GT(codepoints.size(), 1000u);

    std::set<char16_t> seen;
    for (const auto& entry : SymbolTable::entries()) {
        SCOPED_TRACE(std::string(entry.symbol));
        const auto found = codepoints.find(std::string(entry.material));
        ASSERT_NE(found, codepoints.end()) << entry.material;
        EXPECT_EQ(found->second, entry.codepoint);
        EXPECT_TRUE(seen.insert(entry.codepoint).second) << "two symbols share a glyph";
        // Compares addresses, so `entry` has to be a reference into the table. Of two entries with
        // the same symbol, find() could return only one, and the other would fail.
        EXPECT_EQ(SymbolTable::find(entry.symbol), &entry);
    }
}

TEST(SymbolTableTest, UnknownNamesDrawNothing) {
    test::qtApp();
    // Besides the empty name these are a name cut by one letter, one with a capital and an unknown
    // one: lookup is exact and respects case.
    for (const char* name : {"", "checkmark.circle.fil", "Checkmark", "zzz"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(SymbolTable::glyph(name).has_value());
        EXPECT_TRUE(SymbolPainter::pixmap(name, 13, Qt::black).isNull());
        EXPECT_TRUE(SymbolPainter::icon(name, 13, Qt::black).isNull());
    }
}

TEST(SymbolTableTest, PaintedSymbolInksTheCentreOfItsBoxInTheGivenColour) {
    test::qtApp();
    const QImage image = SymbolPainter::pixmap("checkmark.circle.fill", 28, QColor("#4A7C59")).toImage();
    ASSERT_FALSE(image.isNull());
    // A filled circle: solid at the centre, empty at the corners.
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 4);
    // The sample is taken at half the width but a quarter of the height, in the solid part of the
    // disc above the tick.
    EXPECT_EQ(centre.rgb(), QColor("#4A7C59").rgb());
    EXPECT_EQ(centre.alpha(), 255);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1).alpha(), 0);
}

TEST(DesignFontsTest, TheDesignTypefacesAreInstalledAndUsed) {
    test::qtApp();
    for (const QString& family : {DesignFonts::systemFamily(), DesignFonts::monospacedFamily(),
                                  DesignFonts::emojiFamily(), DesignFonts::symbolFamily()}) {
        EXPECT_TRUE(DesignFonts::isInstalled(family)) << family.toStdString();
    }
    // QFontInfo reports the font Qt really matched; the QFont itself would only repeat the family
    // that was asked for.
    EXPECT_EQ(QFontInfo(DesignFonts::system(13)).family(), "Inter");
    EXPECT_EQ(QFontInfo(DesignFonts::monospaced(11)).family(), "JetBrains Mono");
    EXPECT_TRUE(QFontInfo(DesignFonts::monospaced(11)).fixedPitch());
    // Sizes are in logical pixels: 13 points of the design are 13 pixels.
    EXPECT_NEAR(QFontInfo(DesignFonts::system(13)).pixelSize(), 13, 0.5);
}

}  // namespace
}  // namespace tandro
