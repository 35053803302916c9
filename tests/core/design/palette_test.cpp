/*
 * Checks how colours are parsed from hex text and resolved for an appearance. Palette hands out
 * shared DesignColor values that hold a dark and a light variant, and the choice between them is
 * made at resolve time. Resolving for a widget takes the override of its window if there is one,
 * and the process-wide appearance otherwise. Tests that change the process-wide value put it back
 * to light at the end.
 */
#include "core/design/palette.h"

#include "core/design/appearance_center.h"
#include "core/design/design_color.h"
#include "tests/support/qt_test_app.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace tandro {
namespace {

TEST(ColorFromHexTest, ParsesTrimsAndFallsBackToBlack) {
    struct Case {
        const char16_t* text;
        int red, green, blue;
    };
    // Non-alphanumeric characters are stripped from both ends, and then exactly six must remain or
    // the result is black. The hex number is read up to the first character that does not fit. So
    // "12ZZZZ" gives 0x000012, which is blue 0x12 alone, and "0x12AB" passes the length check,
    // drops its prefix and gives 0x0012AB.
    const Case cases[] = {
        {u"#3F7C8C", 0x3F, 0x7C, 0x8C},
        {u"3F7C8C", 0x3F, 0x7C, 0x8C},
        {u"  #3F7C8C  ", 0x3F, 0x7C, 0x8C},
        {u"#3F7C8C.", 0x3F, 0x7C, 0x8C},
        {u"\u00AB#3F7C8C\u00BB\n", 0x3F, 0x7C, 0x8C},  // any non-alphanumeric trims
        {u"#3f7c8c", 0x3F, 0x7C, 0x8C},                 // lower case
        {u"#FFFFFF", 0xFF, 0xFF, 0xFF},
        {u"#000000", 0, 0, 0},
        {u"#ABC", 0, 0, 0},        // three digits
        {u"#3F7C8CFF", 0, 0, 0},   // eight digits
        {u"", 0, 0, 0},
        {u"#", 0, 0, 0},
        {u"0x12AB", 0, 0x12, 0xAB},  // six characters; the scanner takes the prefix
        {u"0X12ab", 0, 0x12, 0xAB},
        {u"12ZZZZ", 0, 0, 0x12},     // reading stops at the first non-hex digit
        {u"3F 7C8", 0, 0, 0x3F},     // inner characters stay and end the number
        {u"ZZZZZZ", 0, 0, 0},
        {u"0xZZZZ", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        const QColor color = Palette::colorFromHex(text);
        EXPECT_EQ(color.red(), c.red);
        EXPECT_EQ(color.green(), c.green);
        EXPECT_EQ(color.blue(), c.blue);
        // Black as a fallback is opaque too, so failed parsing never yields a transparent colour
        // here.
        EXPECT_EQ(color.alpha(), 255);
    }
}

TEST(PaletteTest, EveryColourHasItsDarkAndLightValue) {
    struct Case {
        const char* name;
        // A reference, so the rows check the palette's own shared objects and not copies of them.
        const DesignColor& color;
        const char* dark;
        const char* light;
    };
    const Case cases[] = {
        {"background", Palette::background(), "#161617", "#F5F4F1"},
        {"surface", Palette::surface(), "#1B1C1E", "#FBFBF9"},
        {"surfaceRaised", Palette::surfaceRaised(), "#232426", "#FFFFFF"},
        {"fill", Palette::fill(), "#2A2B2E", "#F4F3F0"},
        {"border", Palette::border(), "#33343A", "#E6E5E1"},
        {"borderStrong", Palette::borderStrong(), "#42434A", "#D6D5D0"},
        {"textPrimary", Palette::textPrimary(), "#ECEDEE", "#1B1C1F"},
        {"textSecondary", Palette::textSecondary(), "#9BA0A6", "#6B6E76"},
        {"textTertiary", Palette::textTertiary(), "#6F737A", "#A0A2A8"},
        {"accent", Palette::accent(), "#7EB6C5", "#3F7C8C"},
        {"accentSoft", Palette::accentSoft(), "#23363B", "#E1ECEF"},
        {"red", Palette::red(), "#FF6961", "#E5443B"},
        {"redSoft", Palette::redSoft(), "#3A2120", "#FBE8E6"},
        {"amber", Palette::amber(), "#D6A55A", "#B5803A"},
        {"amberSoft", Palette::amberSoft(), "#3A2F1A", "#F6EBD7"},
        {"green", Palette::green(), "#80B58E", "#4A7C59"},
        {"greenSoft", Palette::greenSoft(), "#1F2D24", "#E2EDE5"},
        {"orange", Palette::orange(), "#E07852", "#C85730"},
        {"orangeSoft", Palette::orangeSoft(), "#2D1A12", "#F6EDE8"},
    };
    // Adding or removing a row means changing this number too, which makes a lost row noticeable.
    EXPECT_EQ(std::size(cases), 19u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected colour is parsed by QColor itself, so a mistake in colorFromHex cannot hide
        // on both sides of the comparison.
        EXPECT_EQ(c.color.resolve(Appearance::dark), QColor(c.dark));
        EXPECT_EQ(c.color.resolve(Appearance::light), QColor(c.light));
        // The colour keeps its texts and parses them on each resolution.
        EXPECT_TRUE(c.color.isAdaptiveHex());
        // The text is kept exactly as given, with its leading # and in upper case.
        EXPECT_EQ(c.color.darkHex(), c.dark);
    }
    // One shared value per name.
    EXPECT_EQ(&Palette::accent(), &Palette::accent());
}

TEST(PaletteTest, AdaptiveColorPicksTheColumnOfTheAppearance) {
    // The dark text comes first and the light one second; swapping the arguments would swap the
    // results.
    EXPECT_EQ(Palette::adaptiveColor(Appearance::dark, u"#6F737A", u"#A0A2A8"), QColor("#6F737A"));
    EXPECT_EQ(Palette::adaptiveColor(Appearance::light, u"#6F737A", u"#A0A2A8"), QColor("#A0A2A8"));
}

TEST(PaletteTest, ColoursFollowTheAppearanceOfTheWindowThatDrawsThem) {
    test::qtApp();
    auto& center = AppearanceCenter::shared();
    center.setAppearance(Appearance::light);

    QWidget lightWindow;
    QWidget darkWindow;
    auto* child = new QWidget(&darkWindow);
    // The override is set on the window, and the child picks it up through its parent. Neither
    // window has to be shown for this.
    center.setWindowAppearance(&darkWindow, Appearance::dark);

    EXPECT_EQ(Palette::accent().resolve(&lightWindow), QColor("#3F7C8C"));
    EXPECT_EQ(Palette::accent().resolve(child), QColor("#7EB6C5"));

    // Switching the process changes windows without an override only; the same
    // colour value resolves differently, nothing is re-created.
    center.setAppearance(Appearance::dark);
    EXPECT_EQ(Palette::accent().resolve(&lightWindow), QColor("#7EB6C5"));
    // The override is now the opposite of the process-wide value, so the light result can come
    // from nowhere else.
    center.setWindowAppearance(&darkWindow, Appearance::light);
    EXPECT_EQ(Palette::accent().resolve(child), QColor("#3F7C8C"));
    center.setWindowAppearance(&darkWindow, std::nullopt);
    // With the override removed the child follows the process, which is dark at this point. A
    // light accent would mean the override was still in force.
    EXPECT_EQ(Palette::accent().resolve(child), QColor("#7EB6C5"));
    center.setAppearance(Appearance::light);
}

TEST(DesignColorTest, FixedColoursAndOpacity) {
    // The first argument is the dark colour and the second the light one.
    const DesignColor pair(QColor(255, 69, 58), QColor(255, 59, 48));
    EXPECT_EQ(pair.resolve(Appearance::dark), QColor(255, 69, 58));
    EXPECT_EQ(pair.resolve(Appearance::light), QColor(255, 59, 48));
    const QColor faded = pair.withOpacity(0.12).resolve(Appearance::light);
    // rgb() leaves alpha out, so this checks that fading keeps the colour itself.
    EXPECT_EQ(faded.rgb(), QColor(255, 59, 48).rgb());
    // The margin is wider than the rounding of an 8-bit alpha, which is at most 1/510, about
    // 0.002.
    EXPECT_NEAR(faded.alphaF(), 0.12, 0.005);
    EXPECT_NEAR(Palette::green().withOpacity(0.35).resolve(Appearance::light).alphaF(), 0.35, 0.005);
}

}  // namespace
}  // namespace tandro
