/*
 * Checks how a user's name is reduced to initials, and that a badge bound to UserDefaults picks up
 * a changed name at once.
 */
#include "core/design/user_initials_view.h"

#include "platform/defaults/user_defaults.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <QImage>

#include <gtest/gtest.h>

namespace tandro {
namespace {

// One word gives its first two characters, several give the first of the first and last word.
// Outer whitespace goes before the split at spaces; otherwise "\n river \t" would count as three
// words.
TEST(UserInitialsViewTest, Initials) {
    const struct {
        const char* name;
        const char* initials;
    } cases[] = {
        {"river", "RI"},
        {"r", "R"},
        {"river stone lake", "RL"},
        {"   river   stone  lake  ", "RL"},
        {"river\tlake", "RI"},  // a tab does not separate words
        {"\n river \t", "RI"},
        {"", ""},
        {"    ", ""},
        {"e\u0301mile zola", "E\u0301Z"},  // a letter with its combining mark is one character
        {"\u00dfo", "SSO"},                 // full upper-casing may lengthen the text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UserInitialsView::initials(QString::fromUtf8(c.name)), QString::fromUtf8(c.initials)) << c.name;
    }
}

TEST(UserInitialsViewTest, FollowsTheStoredNameLive) {
    test::qtApp();
    test::TempDir temp;
    UserDefaults defaults(temp / "defaults.json");
    UserInitialsView badge(28, &defaults);
    EXPECT_EQ(badge.size(), QSize(28, 28));
    // The font size is 0.36 of the diameter: 28 gives 10.08 and 44 gives 15.84.
    EXPECT_DOUBLE_EQ(badge.initialsFontSize(), 10.08);
    EXPECT_DOUBLE_EQ(UserInitialsView(44, &defaults).initialsFontSize(), 15.84);
    EXPECT_TRUE(badge.initials().isEmpty());
    const QImage symbol = badge.grab().toImage();
    defaults.setString(UserInitialsView::kNameKey, "Ada Lovelace");
    // No event loop runs in between, so the change must arrive synchronously.
    EXPECT_EQ(badge.initials(), QStringLiteral("AL"));
    EXPECT_NE(badge.grab().toImage(), symbol);
}

}  // namespace
}  // namespace tandro
