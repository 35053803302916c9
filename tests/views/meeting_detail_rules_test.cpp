/*
 * Runs the rule functions behind the meeting detail view and the meeting rows on tables of inputs
 * and expected results, without building a widget. The tab tests cover which pill and first tab a
 * status gets, how elapsed time reads, and which copy of a meeting counts as the current one. The
 * field tests cover splitting and joining lists, title rules, the recording details and the
 * shortened values of a row. Meetings are matched by id, so the tests copy one meeting and change
 * its title or status to see which copy was picked.
 */
#include "views/detail_tab.h"
#include "views/meeting_fields.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace tandro {
namespace {

// Each call draws a new random id, so two calls give different meetings; copying the result gives
// another version of the same meeting.
Meeting makeMeeting(const QString& title, MeetingStatus status) {
    Meeting m;
    m.id = QUuid::createUuid();
    m.title = title;
    m.status = status;
    return m;
}

// Transcribing shares the summarizing pill and ready has none, hence the optional. Just a
// recording meeting opens on the recording tab.
TEST(DetailTabTest, PillMappingAndInitialTab) {
    const struct {
        MeetingStatus status;
        std::optional<MeetingStatus> pill;
        DetailTab initial;
    } cases[] = {
        {MeetingStatus::recording, MeetingStatus::recording, DetailTab::recording},
        {MeetingStatus::transcribing, MeetingStatus::summarizing, DetailTab::summary},
        {MeetingStatus::summarizing, MeetingStatus::summarizing, DetailTab::summary},
        {MeetingStatus::ready, std::nullopt, DetailTab::summary},
        {MeetingStatus::failed, MeetingStatus::failed, DetailTab::summary},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pillStatus(c.status), c.pill) << toString(c.status).toStdString();
        EXPECT_EQ(initialDetailTab(c.status), c.initial) << toString(c.status).toStdString();
    }
}

// Fractions are cut, not rounded (59.9 gives 00:59), and negative time counts as zero. The hour
// part appears from 3600 seconds without a leading zero: 3725 is 3600 + 2 * 60 + 5, so 1:02:05.
TEST(DetailTabTest, ElapsedClock) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "00:00"},       {59.9, "00:59"},     {61, "01:01"},         {3599, "59:59"},
                 {3600, "1:00:00"}, {3725, "1:02:05"}, {36000, "10:00:00"}, {-5, "00:00"}};
    for (const auto& c : cases) EXPECT_EQ(formatElapsed(c.seconds), c.text) << c.seconds;
}

// The element names end up in the click events, so changing one changes what usage tracking
// reports.
TEST(DetailTabTest, LabelsElementsAndExactLookup) {
    const struct {
        DetailTab tab;
        const char* label;
        const char* symbol;
        const char* element;
    } cases[] = {{DetailTab::recording, "Recording", "waveform", "tab-recording"},
                 {DetailTab::transcript, "Transcript", "text.alignleft", "tab-transcript"},
                 {DetailTab::summary, "Summary", "list.bullet.rectangle", "tab-summary"},
                 {DetailTab::metadata, "Metadata", "info.circle", "tab-metadata"}};
    for (const auto& c : cases) {
        EXPECT_EQ(detailTabLabel(c.tab), c.label);
        EXPECT_EQ(detailTabSymbol(c.tab), c.symbol);
        EXPECT_EQ(detailTabElement(c.tab), c.element);
        EXPECT_EQ(detailTabFromLabel(QString::fromLatin1(c.label)), c.tab);
    }
    // The lookup neither ignores case nor trims, so "recording" and "Summary " find no tab.
    for (const char* other : {"recording", "Summary ", "", "Notes"}) {
        EXPECT_EQ(detailTabFromLabel(QString::fromLatin1(other)), std::nullopt) << other;
    }
}

TEST(DetailTabTest, CurrentRecordRule) {
    // The copies below share this id and differ in title, so the title of the result tells which
    // source was chosen.
    const Meeting shown = makeMeeting(QStringLiteral("Shown"), MeetingStatus::recording);
    Meeting live = shown;
    live.title = QStringLiteral("Live");
    Meeting listed = shown;
    listed.title = QStringLiteral("Listed");
    listed.status = MeetingStatus::transcribing;
    const Meeting other = makeMeeting(QStringLiteral("Other"), MeetingStatus::recording);

    // The recorder's meeting wins while it records or pauses this same id, then the first library
    // entry with the id, and last the shown copy itself. A current meeting left over in the idle
    // state is ignored.
    const struct {
        const char* name;
        RecordingState state;
        std::optional<Meeting> recording;
        QList<Meeting> library;
        const char* title;
    } cases[] = {
        {"recording this meeting", RecordingState::recording, live, {listed}, "Live"},
        {"paused on this meeting", RecordingState::paused, live, {listed}, "Live"},
        {"recording another meeting", RecordingState::recording, other, {listed}, "Listed"},
        {"idle with a stale current meeting", RecordingState::idle, live, {listed}, "Listed"},
        {"first library entry wins", RecordingState::idle, std::nullopt, {other, listed, live}, "Listed"},
        {"unknown everywhere", RecordingState::recording, other, {other}, "Shown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detailRecordOf(shown, c.state, c.recording, c.library).title, c.title) << c.name;
    }
}

// Items are trimmed and empty ones dropped: " Ana ,, Bo ,  " splits into four pieces, of which two
// are blank, leaving Ana and Bo. A line break inside an item is kept, since commas alone separate.
TEST(MeetingFieldsTest, ListFields) {
    const struct {
        const char* text;
        QStringList items;
    } cases[] = {
        {" Ana ,, Bo ,  ", {"Ana", "Bo"}},
        {",", {}},
        {"", {}},
        {"Bo,\tAna , Bo", {"Bo", "Ana", "Bo"}},  // order and duplicates as typed
        {"Line\nbreak, x", {"Line\nbreak", "x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(meeting_fields::splitList(QString::fromUtf8(c.text)), c.items) << c.text;
    EXPECT_EQ(meeting_fields::joinList({"Ana", "Bo"}), "Ana, Bo");
    EXPECT_EQ(meeting_fields::joinList({}), "");
}

// Spaces and tabs alone cannot be saved, while a lone newline can. Saving trims newlines as well,
// and a title of nothing but spaces falls back to the old one.
TEST(MeetingFieldsTest, TitleRules) {
    const struct {
        const char* text;
        bool canSave;
    } renames[] = {{"", false}, {"   ", false}, {"\t ", false}, {" x ", true}, {"\n", true}};
    for (const auto& c : renames) EXPECT_EQ(meeting_fields::canSaveTitle(QString::fromUtf8(c.text)), c.canSave);

    EXPECT_EQ(meeting_fields::savedTitle(QStringLiteral("  Budget \n"), "Old"), "Budget");
    EXPECT_EQ(meeting_fields::savedTitle(QStringLiteral("   "), "Old"), "Old");
    EXPECT_EQ(meeting_fields::savedTitle(QStringLiteral(""), "Old"), "Old");
}

TEST(MeetingFieldsTest, RecordingDetails) {
    // Fixed locale and time zone keep the expected date text the same on every machine.
    const CalendarContext calendar([] { return std::chrono::system_clock::now(); }, QLocale(QLocale::English,
                                   QLocale::UnitedStates), QTimeZone::utc());
    Meeting m = makeMeeting("T", MeetingStatus::ready);
    m.id = QUuid(QStringLiteral("{1a2b3c4d-0000-4000-8000-000000000000}"));
    m.date = timePointFromMilliseconds(QDateTime(QDate(2026, 3, 4), QTime(14, 5), QTimeZone::utc()).toMSecsSinceEpoch());
    m.transcriptionModel = QStringLiteral("whisper-small");
    m.llmModel = QStringLiteral("phi3-mini");
    // The trailing slash matters: std::filesystem gives such a path an empty filename, yet the
    // details must still show the folder's own name.
    m.folderURL = "/data/Tandro/2026-03-04 — Budget/";

    // Zero and negative durations show a dash instead of a time. Minutes carry no leading zero
    // here, so 65 gives 1:05, unlike the two-digit minutes of formatElapsed.
    const struct {
        std::int64_t seconds;
        const char* duration;
    } durations[] = {{0, "\u2014"}, {-4, "\u2014"}, {65, "1:05"}, {3725, "1:02:05"}};
    for (const auto& c : durations) {
        m.durationSeconds = c.seconds;
        const QList<meeting_fields::DetailValue> details = meeting_fields::recordingDetails(m, calendar);
        // Stops the test before the indexing below could run past the end of a shorter list.
        ASSERT_EQ(details.size(), 6);
        EXPECT_EQ(details[1], (meeting_fields::DetailValue{"Duration", QString::fromUtf8(c.duration)})) << c.seconds;
    }
    // The loop above left the duration at its last case, 3725 seconds, which is why 1:02:05 is
    // expected here.
    const QList<meeting_fields::DetailValue> details = meeting_fields::recordingDetails(m, calendar);
    const QList<meeting_fields::DetailValue> expected = {
        {"Date", "Mar 4, 2026, 2:05\u202fPM"},
        {"Duration", "1:02:05"},
        {"Transcription model", "whisper-small"},
        {"AI model", "phi3-mini"},
        {"Folder", QString::fromUtf8("2026-03-04 — Budget")},
        {"ID", "1A2B3C4D"},
    };
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (i == 0) {
            // The time separator is the locale's (a narrow space in newer data).
            EXPECT_TRUE(details[0].value.startsWith("Mar 4, 2026, 2:05")) << details[0].value.toStdString();
            EXPECT_TRUE(details[0].value.endsWith("PM")) << details[0].value.toStdString();
            continue;
        }
        EXPECT_EQ(details[i], expected[i]) << i;
    }

    // The limit lies between 20 and 21 characters; a value of 21 is already monospaced.
    EXPECT_FALSE(meeting_fields::usesMonospacedValue(QString(20, 'x')));
    EXPECT_TRUE(meeting_fields::usesMonospacedValue(QString(21, 'x')));
}

TEST(MeetingFieldsTest, RowValues) {
    // A row keeps the first two attendees and the first three tags, and drops the rest without a
    // mark.
    EXPECT_EQ(meeting_fields::rowAttendees({"Ana", "Bo", "Cy"}), "Ana, Bo");
    EXPECT_EQ(meeting_fields::rowAttendees({"Ana"}), "Ana");
    EXPECT_EQ(meeting_fields::rowTags({"a", "b", "c", "d", "e"}), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(meeting_fields::rowTags({}), QStringList());

    // Selection compares ids, so a copy with another status still selects the row. The status
    // comes from the library's entry when there is one, and otherwise from the row's own copy.
    const Meeting row = makeMeeting("Row", MeetingStatus::transcribing);
    Meeting listed = row;
    listed.status = MeetingStatus::ready;
    const Meeting other = makeMeeting("Other", MeetingStatus::failed);
    EXPECT_FALSE(meeting_fields::isRowSelected(row, std::nullopt));
    EXPECT_FALSE(meeting_fields::isRowSelected(row, other));
    EXPECT_TRUE(meeting_fields::isRowSelected(row, listed));
    EXPECT_EQ(meeting_fields::rowStatus(row, {other, listed}), MeetingStatus::ready);
    EXPECT_EQ(meeting_fields::rowStatus(row, {other}), MeetingStatus::transcribing);
}

}  // namespace
}  // namespace tandro
