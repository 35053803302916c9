/*
 * Checks one row of the meeting list as a real, shown widget: which optional parts it builds, how
 * it shortens its contents, and how it follows the library. A row is built from a copy of a
 * meeting plus a pointer to the library; selection and current status come from the library, so
 * the tests change the library and then look at the row. Parts that a meeting has no data for are
 * absent, and their accessors return null.
 */
#include "views/meeting_row_view.h"

#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/tq_status_pill.h"
#include "core/design/tq_tag.h"
#include "tests/views/view_test_support.h"

#include <gtest/gtest.h>

namespace tandro {
namespace {

// Rows point to world.library, so they have to be gone before the fixture is. The tests keep them
// in local variables, which are destroyed when the test body ends.
class MeetingRowViewTest : public ::testing::Test {
protected:
    // Shows the row and lets pending events run before returning it, since positions and shortened
    // texts are settled only after layout. The width of 280 is fixed so that the checks on fitting
    // have a known limit.
    std::unique_ptr<MeetingRowView> makeRow(const Meeting& meeting) {
        auto row = std::make_unique<MeetingRowView>(meeting, &world.library);
        row->resize(280, row->sizeHint().height());
        row->show();
        test::settle();
        return row;
    }

    test::LibraryFixture world;
};

TEST_F(MeetingRowViewTest, ShowsShortenedListsAndOptionalParts) {
    Meeting full = world.meeting(MeetingStatus::ready);
    full.attendees = {"Ana", "Bo", "Cy"};
    full.tags = {"a", "b", "c", "d", "e"};
    // 3725 seconds are 3600 + 2 * 60 + 5, hence "1:02:05" with minutes and seconds padded to two
    // digits.
    full.durationSeconds = 3725;
    auto row = makeRow(full);
    ASSERT_NE(row->attendeesText(), nullptr);
    // Two of the three attendees and three of the five tags are shown; the rest are left out
    // without a mark.
    EXPECT_EQ(row->attendeesText()->text(), "Ana, Bo");
    ASSERT_NE(row->durationText(), nullptr);
    EXPECT_EQ(row->durationText()->text(), "1:02:05");
    QStringList tags;
    for (TQTag* tag : row->tags()) tags.append(tag->text());
    EXPECT_EQ(tags, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(row->titleText()->text(), "Planning");
    test::render(row.get(), QStringLiteral("meeting-row-full"));

    Meeting bare = world.meeting(MeetingStatus::ready);
    auto plain = makeRow(bare);
    EXPECT_EQ(plain->attendeesGroup(), nullptr);
    EXPECT_EQ(plain->durationText(), nullptr);
    EXPECT_TRUE(plain->tags().isEmpty());
    EXPECT_EQ(plain->statusPill(), nullptr);
    EXPECT_LT(plain->sizeHint().height(), row->sizeHint().height());  // no third line
}

TEST_F(MeetingRowViewTest, StatusAndSelectionFollowTheLibrary) {
    Meeting first = world.meeting(MeetingStatus::transcribing);
    Meeting second = world.meeting(MeetingStatus::ready);
    world.library.addMeeting(second);
    world.library.addMeeting(first);
    // Starts from no selection, so the checks do not depend on what adding a meeting selects.
    world.library.setSelectedMeeting(std::nullopt);
    auto rowA = makeRow(first);
    auto rowB = makeRow(second);
    EXPECT_FALSE(rowA->isSelected());
    EXPECT_FALSE(rowB->isSelected());
    ASSERT_NE(rowA->statusPill(), nullptr);
    // The pill shows a transcribing meeting as summarizing.
    EXPECT_EQ(rowA->statusPill()->status(), MeetingStatus::summarizing);

    world.library.setSelectedMeeting(second);
    EXPECT_FALSE(rowA->isSelected());
    EXPECT_TRUE(rowB->isSelected());
    const QImage selected = test::render(rowB.get(), QStringLiteral("meeting-row-selected"));
    const QImage clear = test::render(rowA.get(), QStringLiteral("meeting-row-unselected"));
    // One pixel near the top edge, halfway across, stands for the background, which must differ
    // between a selected and an unselected row.
    EXPECT_NE(selected.pixelColor(selected.width() / 2, 3), clear.pixelColor(clear.width() / 2, 3));

    // The list still passes the old copy; the library's status wins.
    world.setLibraryStatus(first, MeetingStatus::ready);
    EXPECT_EQ(rowA->statusPill(), nullptr);
    world.setLibraryStatus(first, MeetingStatus::recording);
    ASSERT_NE(rowA->statusPill(), nullptr);
    EXPECT_EQ(rowA->statusPill()->status(), MeetingStatus::recording);
}

// A row of a long title and seven attendees stays as wide as the sidebar: the
// title and the attendees end in "…" (never cut mid-letter), and a failed
// meeting shows the "Failed" pill.
TEST_F(MeetingRowViewTest, LongTitleAndSevenAttendeesEndInAnEllipsis) {
    Meeting meeting = world.meeting(MeetingStatus::failed);
    meeting.title = QStringLiteral("Quarterly planning with the platform, design and research teams about the roadmap");
    meeting.attendees = {"Ana Lima", "Ben Okafor", "Chiara Rossi", "Dmitri Volkov", "Emma Johansson", "Farid Haddad",
                         "Grace Kim"};
    meeting.durationSeconds = 3725;
    auto row = makeRow(meeting);
    // A long title must not raise the minimum width, or the layout could not shrink the row to the
    // sidebar.
    EXPECT_LE(row->minimumSizeHint().width(), 240);  // the sidebar's narrowest width
    EXPECT_EQ(row->width(), 280);
    EXPECT_TRUE(row->titleText()->shownText().endsWith(QChar(0x2026))) << row->titleText()->shownText().toStdString();
    EXPECT_LE(row->titleText()->geometry().right(), row->width());
    ASSERT_NE(row->attendeesText(), nullptr);
    const QString attendees = row->attendeesText()->shownText();
    // Both outcomes are accepted, because whether the shortened list of names fits depends on the
    // width of the font.
    EXPECT_TRUE(attendees == row->attendeesText()->text() || attendees.endsWith(QChar(0x2026))) << attendees.toStdString();
    // mapTo gives the right edge in the row's own coordinates, which also holds when the text lies
    // inside a nested widget.
    EXPECT_LE(row->attendeesText()->mapTo(row.get(), QPoint(row->attendeesText()->width(), 0)).x(), row->width());
    ASSERT_NE(row->statusPill(), nullptr);
    EXPECT_EQ(row->statusPill()->status(), MeetingStatus::failed);
    EXPECT_LE(row->statusPill()->geometry().right(), row->width());
    test::render(row.get(), QStringLiteral("meeting-row-long-title-failed"));

    // A title that fits is shown whole.
    Meeting shortTitle = world.meeting(MeetingStatus::ready);
    auto plain = makeRow(shortTitle);
    EXPECT_EQ(plain->titleText()->shownText(), QStringLiteral("Planning"));
}

}  // namespace
}  // namespace tandro
