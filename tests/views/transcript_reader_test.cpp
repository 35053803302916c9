/*
 * Follows a transcript from its file to what is shown and copied: the text is split into blocks
 * with a time, merged with the quick notes, filtered by a search, and turned into labelled rows
 * and styled runs. Times are 64-bit seconds, and an entry without a readable time carries -1 and
 * sorts behind the timed ones. Tables cover the time labels and the block rules, and small worked
 * inputs cover the rest.
 */
#include "views/transcript_reader.h"

#include "tests/support/temp_dir.h"
#include "views/transcript_text_runs.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tandro {
namespace {

using transcript::parseTimestamp;

QuickNote note(std::int64_t seconds, const char* text) {
    // The id is random, so comparisons go through describe(), which leaves it out.
    return {QUuid::createUuid(), seconds, QString::fromUtf8(text)};
}

// Each entry as "kind|label|seconds|text" for compact comparisons.
std::vector<std::string> describe(const QList<TranscriptEntry>& entries) {
    std::vector<std::string> lines;
    for (const TranscriptEntry& e : entries) {
        // A missing label shows as "-", while one that could not be read keeps its text: "[abc]
        // Hi" becomes "speech|abc|-1|Hi".
        lines.push_back((e.isNote() ? "note|" : "speech|") + (e.timestamp ? e.timestamp->toStdString() : "-") + "|" +
                        std::to_string(e.timestampSeconds) + "|" + e.text.toStdString());
    }
    return lines;
}

TEST(TranscriptReader, TimestampLabels) {
    // A label needs two or three pieces, and empty ones do not count: "00::05" is read as 00 and
    // 05, but ":05" has one piece left and fails. A sign belongs to its own piece, so "-1:30" is
    // -60 + 30 = -30. Failure is -1.
    const struct {
        const char* label;
        std::int64_t seconds;
    } cases[] = {
        {"03:07", 187},
        {"75:03", 4503},
        {"1:02:03", 3723},
        {"00:5", 5},
        {"00::05", 5},
        {"+1:05", 65},
        {"-1:30", -30},
        {"1:xx:30", -1},  // a bad piece makes the label no time (not 90 s)
        {"1:2 :30", -1},
        {"abc", -1},
        {"12", -1},
        {":05", -1},
        {"1:2:3:4", -1},
        {"", -1},
        {" 00:05", -1},
        {"00:05 ", -1},
        {"\uFF10\uFF15:00", -1},  // full-width digits are not ASCII digits
        {"9223372036854775807:00", -1},          // fits alone, not as seconds
        {"153722867280912930:00", 9223372036854775800},
        {"153722867280912930:08", -1},          // one past the largest value
        {"2562047788015215:30:07", 9223372036854775807},
        {"2562047788015216:00:00", -1},
        {"99999999999999999999:00", -1},        // a piece beyond 64 bits
    };
    // The long labels sit at the 64-bit limit. 153722867280912930 minutes are 9223372036854775800
    // s, which leaves room for 7 more seconds, so ":08" is one too many.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(parseTimestamp(QString::fromUtf8(c.label)), c.seconds);
    }
}

TEST(TranscriptReader, WorkedExampleMergesNotesAtTheirTimes) {
    test::TempDir temp;
    test::writeFile(temp / "transcript.md", "[00:05] Hello\n\n[01:10] Next steps");
    // The note at 62 s falls between the blocks at 5 s and 70 s and gets the label "01:02" made
    // from its seconds.
    const QList<TranscriptEntry> entries =
        transcript::loadTranscript(temp / "transcript.md", {note(62, "Check budget")});
    EXPECT_EQ(describe(entries), (std::vector<std::string>{"speech|00:05|5|Hello", "note|01:02|62|Check budget",
                                                           "speech|01:10|70|Next steps"}));
    const QList<TranscriptDisplayRow> rows = transcript::displayRows(entries);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].label, "00:05");
    EXPECT_EQ(rows[1].label, "01:02");
    EXPECT_EQ(rows[2].label, "01:10");
    // In the copied text a note carries the "[Note]" tag where speech has its time.
    EXPECT_EQ(transcript::copyText(entries), "[00:05] Hello\n\n[Note] Check budget\n\n[01:10] Next steps");
}

TEST(TranscriptReader, BlocksAndTheirOrder) {
    // A time counts when its brackets open the block. Timed entries are sorted, speech goes before
    // a note of the same second, and untimed blocks keep their file order at the end. A third line
    // break does not hide the time of the next block, but one right after the brackets stays in
    // the text.
    const struct {
        const char* name;
        const char* file;
        std::vector<QuickNote> notes;
        std::vector<std::string> entries;
    } cases[] = {
        {"white space only", " \n\n\t\n \n", {}, {}},
        {"bracketed time alone", "[00:07]", {}, {"speech|00:07|7|"}},
        {"line break after the time", "[00:07]\nHello", {}, {"speech|00:07|7|\nHello"}},
        {"letters in the brackets", "[abc] Hi\n\n[00:09] Later", {}, {"speech|00:09|9|Later", "speech|abc|-1|Hi"}},
        {"bracket in the middle", "We said [00:09] twice", {}, {"speech|-|-1|We said [00:09] twice"}},
        {"no closing bracket", "[00:09 Hello", {}, {"speech|-|-1|[00:09 Hello"}},
        {"untimed blocks after notes", "First\n\nSecond", {note(30, "n1"), note(10, "n0")},
         {"note|00:10|10|n0", "note|00:30|30|n1", "speech|-|-1|First", "speech|-|-1|Second"}},
        {"block before a note at the same second", "[00:10] Block", {note(10, "Note")},
         {"speech|00:10|10|Block", "note|00:10|10|Note"}},
        {"minutes past an hour", "[75:03] B\n\n[74:59] A", {note(4504, "N")},
         {"speech|74:59|4499|A", "speech|75:03|4503|B", "note|75:04|4504|N"}},
        {"three line breaks", "[00:01] A\n\n\n[00:02] B", {}, {"speech|00:01|1|A", "speech|00:02|2|B"}},
        {"windows line ends", "[00:01] A\r\n\r\n[00:02] B\r\n", {}, {"speech|00:01|1|A", "speech|00:02|2|B"}},
        {"note at 100 minutes", "", {note(6000, "Late")}, {"note|100:00|6000|Late"}},
        // Damaged bytes show as replacement characters; the rest stays.
        {"not UTF-8", "[00:01] \xff\xfe", {note(3, "kept")}, {"speech|00:01|1|\xef\xbf\xbd\xef\xbf\xbd", "note|00:03|3|kept"}},
        {"one bad byte in a long transcript", "[00:01] Caf\xe9 opens\n\n[00:05] Budget is fine",
         {}, {"speech|00:01|1|Caf\xef\xbf\xbd opens", "speech|00:05|5|Budget is fine"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        test::writeFile(temp / "transcript.md", c.file);
        const QList<QuickNote> notes(c.notes.begin(), c.notes.end());
        EXPECT_EQ(describe(transcript::loadTranscript(temp / "transcript.md", notes)), c.entries);
        // Reading never rewrites the file.
        EXPECT_EQ(test::readFile(temp / "transcript.md"), std::string(c.file));
    }
    test::TempDir temp;
    // A missing file reads as an empty transcript, so the notes are still listed.
    EXPECT_TRUE(transcript::loadTranscript(temp / "missing.md", {}).isEmpty());
    EXPECT_EQ(describe(transcript::loadTranscript(temp / "missing.md", {note(5, "only")})),
              std::vector<std::string>{"note|00:05|5|only"});
}

TEST(TranscriptReader, SearchKeepsOrderAndIgnoresCase) {
    const QList<TranscriptEntry> entries = transcript::mergeEntries(
        transcript::parseBlocks("[00:01] Budget talk\n\n[00:02] nothing\n\n[00:03] BUDGET again\n\n[00:04] Crème"),
        transcript::noteEntries({note(5, "budget note"), note(6, "other")}));
    const auto texts = [&](const QString& search) {
        QStringList list;
        for (const TranscriptEntry& e : transcript::filteredEntries(entries, search)) list.append(e.text);
        return list;
    };
    EXPECT_EQ(texts("budget"), (QStringList{"Budget talk", "BUDGET again", "budget note"}));
    EXPECT_EQ(texts(""), (QStringList{"Budget talk", "nothing", "BUDGET again", "Crème", "budget note", "other"}));
    // A single space finds the texts that contain one, so "nothing", "Crème" and "other" drop out.
    EXPECT_EQ(texts(" "), (QStringList{"Budget talk", "BUDGET again", "budget note"}));  // not trimmed
    EXPECT_EQ(texts("Note"), (QStringList{"budget note"}));  // the "[Note]" tag is not searched
    EXPECT_EQ(texts("CRÈME"), (QStringList{"Crème"}));
    EXPECT_EQ(texts("creme"), QStringList{});  // accents count
    EXPECT_TRUE(texts("zzz").isEmpty());
    // The copy text ignores the search.
    EXPECT_EQ(transcript::copyText(entries).count("\n\n"), 5);
    EXPECT_EQ(transcript::copyText({}), "");
}

TEST(TranscriptReader, LabelsAtMostOncePerMinuteOverTheFilteredRows) {
    const auto labels = [](const QList<TranscriptEntry>& entries) {
        std::vector<std::string> shown;
        for (const TranscriptDisplayRow& row : transcript::displayRows(entries)) {
            shown.push_back(row.label ? row.label->toStdString() : "");
        }
        return shown;
    };
    const QList<TranscriptEntry> speech =
        transcript::parseBlocks("[00:00] a\n\n[00:30] b\n\n[00:59] c\n\n[01:00] d\n\n[02:10] e\n\nuntimed\n\n[x] f");
    // A label appears once 60 s have passed since the last one shown. After 0 s the rows at 30 s
    // and 59 s stay bare, 60 s and 130 s get theirs. The block "[x] f" has a label text but no
    // readable time, so it shows none.
    EXPECT_EQ(labels(speech), (std::vector<std::string>{"00:00", "", "", "01:00", "02:10", "", ""}));

    // Notes always show their label and do not count as a speech label.
    const QList<TranscriptEntry> mixed = transcript::mergeEntries(
        transcript::parseBlocks("[00:10] a\n\n[00:50] b\n\n[01:05] c"), transcript::noteEntries({note(20, "n")}));
    // The row at 65 s is in a new minute but just 55 s after the label at 10 s, so it stays bare.
    // The distance counts, not the minute on the clock.
    EXPECT_EQ(labels(mixed), (std::vector<std::string>{"00:10", "00:20", "", ""}));

    // A search hides the first row, so the next timed row shows its label.
    const QList<TranscriptEntry> filtered =
        transcript::filteredEntries(transcript::parseBlocks("[00:00] alpha\n\n[00:30] beta"), "beta");
    EXPECT_EQ(labels(filtered), (std::vector<std::string>{"00:30"}));

    // Times close to the largest value neither overflow nor stop the rule.
    QList<TranscriptEntry> extreme = transcript::parseBlocks("[00:00] a");
    // A parsed entry serves as a template, so just the time and the label need changing.
    TranscriptEntry last = extreme.first();
    last.timestampSeconds = std::numeric_limits<std::int64_t>::max();
    last.timestamp = "max";
    TranscriptEntry nearLast = last;
    nearLast.timestampSeconds -= 30;
    nearLast.timestamp = "near";
    extreme = {nearLast, last};
    // Adding 60 s to the first time would pass the largest value. The two are 30 s apart, so the
    // second stays bare.
    EXPECT_EQ(labels(extreme), (std::vector<std::string>{"near", ""}));
}

TEST(TranscriptReader, StyledTextRuns) {
    using Style = TranscriptTextRun::Style;
    // "More" comes 15 s after "Hello" and has no label, and "loose" has no time at all. Neither
    // gets a label run, not even an empty one.
    const QList<TranscriptEntry> entries = transcript::mergeEntries(
        transcript::parseBlocks("[00:05] Hello\n\n[00:20] More\n\nloose"), transcript::noteEntries({note(62, "Check")}));
    const QList<TranscriptTextRun> runs = transcriptTextRuns(transcript::displayRows(entries));
    const QList<TranscriptTextRun> expected{
        {Style::speechLabel, "00:05  "}, {Style::speechText, "Hello"},   {Style::separator, "\n\n"},
        {Style::speechText, "More"},     {Style::separator, "\n\n"},     {Style::noteLabel, "01:02  "},
        {Style::noteText, "[Note]  Check"}, {Style::separator, "\n\n"}, {Style::speechText, "loose"},
    };
    // Separators stand between rows and not after the last. Labels end in two spaces, and so does
    // the "[Note]" tag, which is followed by one space in the copied text.
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(plainText(runs), "00:05  Hello\n\nMore\n\n01:02  [Note]  Check\n\nloose");
    EXPECT_TRUE(transcriptTextRuns({}).isEmpty());
}

}  // namespace
}  // namespace tandro
