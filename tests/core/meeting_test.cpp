/*
 * Checks the value behaviour of meetings and their notes: how durations and dates turn into text,
 * what makes two meetings equal, and how status words map to the enum and back. Most tests walk a
 * local table of cases and stream the row's input or name into the assertion, so a failure
 * identifies its row while the remaining rows still run. Dates are formatted against a fixed "now"
 * and locale taken from the table, so results don't depend on when or where the tests run.
 */
#include "core/meeting.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "tests/core/test_calendar.h"

namespace tandro {
namespace {

using test::berlinTime;

// Every call draws a new random id, so two meetings built here compare unequal even with the same
// date and duration. Tests that need equal meetings copy one instead.
Meeting meetingAt(Meeting::Date date, std::int64_t duration = 0) {
    Meeting meeting;
    meeting.id = QUuid::createUuid();
    meeting.title = QStringLiteral("Standup");
    meeting.date = date;
    meeting.durationSeconds = duration;
    return meeting;
}

// Minutes are padded only once there is an hour part: 65 gives "1:05", but 3725 = 3600 + 2*60 + 5
// gives "1:02:05". Hours don't roll over into days, so 25 hours and 61 seconds read "25:01:01".
// Negative input is shown as zero.
TEST(MeetingTest, FormattedDuration) {
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},        {5, "0:05"},        {59, "0:59"},         {65, "1:05"},
        {3599, "59:59"},    {3600, "1:00:00"},  {3725, "1:02:05"},    {25 * 3600 + 61, "25:01:01"},
        {-5, "0:00"},  // only a damaged metadata file can hold this
    };
    for (const auto& c : cases) {
        EXPECT_EQ(meetingAt({}, c.seconds).formattedDuration(), QString::fromLatin1(c.text)) << c.seconds;
    }
}

TEST(MeetingTest, FormattedDateByCalendarDayInTheUsersZone) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    // The rows sit on both sides of each midnight because the calendar day decides, not the
    // elapsed time: two seconds before 00:00:01 is already "Yesterday", while 23:59 on the current
    // day still shows a time although it lies ahead.
    const struct {
        const char* name;
        Meeting::Date now;
        Meeting::Date date;
        QLocale locale;
        // A QString rather than a literal, since one row asks the locale for its expected text at
        // run time.
        QString text;
    } cases[] = {
        {"earlier today, 24-hour locale", berlinTime(2025, 3, 4, 14, 5), berlinTime(2025, 3, 4, 9, 15), german,
         QStringLiteral("09:15")},
        {"first second of today", berlinTime(2025, 3, 4, 14, 5), berlinTime(2025, 3, 4, 0, 0), german,
         QStringLiteral("00:00")},
        {"later today", berlinTime(2025, 3, 4, 14, 5), berlinTime(2025, 3, 4, 23, 59), german,
         QStringLiteral("23:59")},
        {"today, 12-hour locale", berlinTime(2025, 3, 4, 14, 5), berlinTime(2025, 3, 4, 14, 5), english,
         english.toString(QTime(14, 5), QLocale::ShortFormat)},
        {"last second of yesterday", berlinTime(2025, 3, 4, 0, 0, 1), berlinTime(2025, 3, 3, 23, 59, 59), english,
         QStringLiteral("Yesterday")},
        {"first second of yesterday", berlinTime(2025, 3, 4, 23, 59), berlinTime(2025, 3, 3, 0, 0), english,
         QStringLiteral("Yesterday")},
        // 23 hours after the clocks went forward it is already the next day.
        {"yesterday across daylight saving", berlinTime(2025, 3, 31, 0, 30), berlinTime(2025, 3, 30, 0, 30),
         english, QStringLiteral("Yesterday")},
        {"two days ago", berlinTime(2025, 3, 4, 0, 0), berlinTime(2025, 3, 2, 23, 59), english,
         QStringLiteral("Sun Mar 2")},
        {"tomorrow has no word", berlinTime(2025, 3, 4, 14, 5), berlinTime(2025, 3, 5, 8, 0), english,
         QStringLiteral("Wed Mar 5")},
    };
    for (const auto& c : cases) {
        test::FixedCalendar calendar(c.now, c.locale);
        EXPECT_EQ(meetingAt(c.date).formattedDate(calendar.context), c.text) << c.name;
    }
    // The 12-hour locale really does write the afternoon with its marker.
    EXPECT_TRUE(english.toString(QTime(14, 5), QLocale::ShortFormat).startsWith(QStringLiteral("2:05")));
}

TEST(MeetingTest, IdentityIsTheIdAlone) {
    Meeting original = meetingAt(berlinTime(2025, 3, 4, 9, 0), 60);
    Meeting changed = original;
    changed.title = QStringLiteral("Renamed");
    changed.status = MeetingStatus::failed;
    changed.durationSeconds = 99;
    EXPECT_EQ(original, changed);
    // Equal meetings must hash equally, or hashed containers could store both. Qt's containers use
    // qHash and the standard ones std::hash, so both are checked.
    EXPECT_EQ(qHash(original), qHash(changed));
    EXPECT_EQ(std::hash<Meeting>()(original), std::hash<Meeting>()(changed));

    // The reverse case: every field matches except the id.
    Meeting twin = original;
    twin.id = QUuid::createUuid();
    EXPECT_NE(original, twin);
    const std::unordered_set<Meeting> set = {original, changed, twin};
    // The changed copy collapses into the original, leaving that one and the twin.
    EXPECT_EQ(set.size(), 2u);
}

// Matching is exact: a capital letter, a leading space, an unknown word or empty text yields no
// status.
TEST(MeetingTest, StatusWords) {
    const struct {
        const char* word;
        std::optional<MeetingStatus> status;
    } cases[] = {
        {"recording", MeetingStatus::recording}, {"transcribing", MeetingStatus::transcribing},
        {"summarizing", MeetingStatus::summarizing}, {"ready", MeetingStatus::ready},
        {"failed", MeetingStatus::failed},       {"Ready", std::nullopt},
        {" ready", std::nullopt},                {"done", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(meetingStatusFromString(QString::fromLatin1(c.word)), c.status) << c.word;
        // Only recognised words have a value to convert back, and those must return to the same
        // spelling.
        if (c.status) {
            EXPECT_EQ(toString(*c.status), QString::fromLatin1(c.word));
        }
    }
}

TEST(MeetingTest, NotesCompareEveryField) {
    // The id is shared so that a single differing field decides each inequality.
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ((QuickNote{id, 5, QStringLiteral("a")}), (QuickNote{id, 5, QStringLiteral("a")}));
    EXPECT_NE((QuickNote{id, 5, QStringLiteral("a")}), (QuickNote{id, 5, QStringLiteral("b")}));
    EXPECT_NE((Bookmark{id, 5, QStringLiteral("a")}), (Bookmark{id, 6, QStringLiteral("a")}));
}

}  // namespace
}  // namespace tandro
