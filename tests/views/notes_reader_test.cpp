/*
 * Checks how the text of a summary file becomes the sections on screen and the text that is
 * copied. parseSections splits the text at its headings and classifies each section's lines as
 * narrative, bullets, action items or plain text; filterSections then drops sections that hold
 * only placeholders, and moveSummaryUp brings the summary to second place. readSummaryFile reads
 * from disk and reports separately whether a file that exists gave nothing to show. The tests take
 * these steps one at a time and also in sequence, mostly with tables of small inputs.
 */
#include "views/notes_reader.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace tandro {
namespace {

using Kind = SectionContent::Kind;

// Reduces sections to their headings, which is enough to check which ones remain and in what
// order. Comparing whole sections would fail, because each parse gives them new ids.
QStringList headings(const QList<SummarySection>& sections) {
    QStringList list;
    for (const SummarySection& section : sections) list.append(section.heading);
    return list;
}

// Six sections with the summary last, so that it has to move. The blank line inside the summary
// and the second action item without a due date are there on purpose for the checks below.
const char* kWriterNotes =
    "## 📌 Topic\n"
    "Quarterly planning\n"
    "\n"
    "## 👥 Attendees\n"
    "- Ana\n"
    "- Ben\n"
    "\n"
    "## 🗝 Key Decisions\n"
    "- Ship in May\n"
    "\n"
    "## ✅ Action Items\n"
    "- [ ] Design team: Send the deck — Friday\n"
    "- [ ] Ops: Book the room\n"
    "\n"
    "## ❓ Open Questions\n"
    "- Budget?\n"
    "\n"
    "## 📝 Summary\n"
    "We planned the quarter.\n"
    "\n"
    "Next review in June.\n";

// The summary goes from index 5 to index 1 and pushes the sections between them back by one. The
// attendees are therefore expected at index 2 and the action items at index 4.
TEST(NotesReader, WriterSectionsAreTypedAndTheSummaryMovesToSecondPlace) {
    const QList<SummarySection> sections =
        notes::moveSummaryUp(notes::filterSections(notes::parseSections(QString::fromUtf8(kWriterNotes))));
    EXPECT_EQ(headings(sections),
              (QStringList{"📌 Topic", "📝 Summary", "👥 Attendees", "🗝 Key Decisions", "✅ Action Items",
                           "❓ Open Questions"}));
    ASSERT_EQ(sections.size(), 6);
    EXPECT_EQ(sections[0].content, SectionContent::plain("Quarterly planning"));
    EXPECT_EQ(sections[1].content.kind, Kind::narrative);
    // The blank line between the paragraphs separates them but is not kept as a line.
    EXPECT_EQ(sections[1].content.lines, (QStringList{"We planned the quarter.", "Next review in June."}));
    EXPECT_EQ(sections[2].content.kind, Kind::bullets);
    EXPECT_EQ(sections[2].content.lines, (QStringList{"Ana", "Ben"}));
    ASSERT_EQ(sections[4].content.kind, Kind::actionItems);
    ASSERT_EQ(sections[4].content.items.size(), 2);
    EXPECT_EQ(sections[4].content.items[0].owner, "Design team");
    EXPECT_EQ(sections[4].content.items[0].due, "Friday");
}

// An item of nullopt means that the line is no action item at all; an empty string means that the
// item lacks that part.
struct ActionLineCase {
    const char* line;
    std::optional<std::array<const char*, 3>> item;  // owner, task, due
};

// A line needs "- " at its start; a checkbox after it is optional. The first colon ends the owner,
// so "Ops: Call at 10:30 — Friday — later" keeps 10:30 in the task. An em dash with space on both
// sides ends the task, and what follows a second one is dropped. A hyphen, an en dash or an em
// dash without spaces stays in the task. "[y]" is no checkbox and so becomes part of the owner.
TEST(NotesReader, ActionItemLines) {
    const ActionLineCase cases[] = {
        {"- [ ] Design team: Send the deck — Friday", {{"Design team", "Send the deck", "Friday"}}},
        {"- [x] Ops: Book the room", {{"Ops", "Book the room", ""}}},
        {"- [X] Ops: Book the room", {{"Ops", "Book the room", ""}}},  // either case of the tick
        {"- Ops: Book the room", {{"Ops", "Book the room", ""}}},
        {"- [ ] Ops: Call at 10:30 — Friday — later", {{"Ops", "Call at 10:30", "Friday"}}},
        {"- : Send the deck", {{"", "Send the deck", ""}}},
        {"-  \tAna :  Plan\t — \u2002Monday ", {{"Ana", "Plan", "Monday"}}},
        {"- [ ] Ops: Send - Friday", {{"Ops", "Send - Friday", ""}}},
        {"- [ ] Ops: Send \u2013 Friday", {{"Ops", "Send \u2013 Friday", ""}}},
        {"- [ ] Ops: Send\u2014Friday", {{"Ops", "Send\u2014Friday", ""}}},
        {"- [y] Ops: Send", {{"[y] Ops", "Send", ""}}},
        // Without "Owner:" the line is still an item, of nobody in particular.
        {"- Send the deck — Friday", {{"", "Send the deck", "Friday"}}},
        {"- [ ] Send the deck", {{"", "Send the deck", ""}}},
        {"Ops: Send the deck", std::nullopt},
        {"-Ops: Send", std::nullopt},
        {"* Ops: Send", std::nullopt},
    };
    for (const ActionLineCase& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<ActionItem> item = notes::parseActionItem(QString::fromUtf8(c.line));
        ASSERT_EQ(item.has_value(), c.item.has_value());
        if (!item) continue;
        EXPECT_EQ(item->owner, QString::fromUtf8((*c.item)[0]));
        EXPECT_EQ(item->task, QString::fromUtf8((*c.item)[1]));
        EXPECT_EQ(item->due, QString::fromUtf8((*c.item)[2]));
        // Only the presence of an id is checked here; which id an item gets depends on its section
        // and is tested further down.
        EXPECT_FALSE(item->id.isNull());
    }
}

// The lines are given as parseSections would pass them on, already split, so classifying is tested
// apart from splitting.
struct ClassifyCase {
    const char* heading;
    QStringList lines;
    SectionContent expected;
};

// The heading is looked at first: "action", then "summary" or "narrative". For other headings the
// lines decide: if each starts with "- " or "• " they become bullets without their markers, and a
// single line without one, such as "and Ben", makes the whole section plain text with the markers
// kept. No lines at all give empty plain text.
TEST(NotesReader, ClassifiesByHeadingThenByLines) {
    const ClassifyCase cases[] = {
        {"Summary of the call", {"One.", "Two."}, SectionContent::narrative({"One.", "Two."})},
        {"Narrative", {"One."}, SectionContent::narrative({"One."})},
        {"Topic", {}, SectionContent::plain("")},
        {"Attendees", {"- Ana", "\u2022 Ben"}, SectionContent::bullets({"Ana", "Ben"})},
        {"Attendees", {"- Ana", "and Ben"}, SectionContent::plain("- Ana\nand Ben")},
        {"Attendees", {"-Ana"}, SectionContent::plain("-Ana")},
        // Items without "Owner:" are items of nobody in particular ("None" is no item).
        {"Action Items", {"- [ ] Call the client", "- None"}, SectionContent::actionItems({{{}, "", "Call the client", ""}})},
        // An action heading whose lines are no action items keeps them unchanged.
        {"Action Items", {"Call the client", "- None"}, SectionContent::bullets({"Call the client", "- None"})},
        // "summary" and "narrative" are only looked for after "action".
        {"Action summary", {"- Ana: Plan"}, SectionContent::actionItems({{{}, "Ana", "Plan", ""}})},
    };
    for (const ClassifyCase& c : cases) {
        SCOPED_TRACE(c.heading);
        SectionContent content = notes::classifyContent(QString::fromUtf8(c.heading), c.lines);
        // The ids take part in comparing contents, and the expected items have null ids, so they
        // are cleared on this side too.
        for (ActionItem& item : content.items) item.id = QUuid();  // compared by text here
        EXPECT_EQ(content, c.expected);
    }
    // "Transactions" holds "action".
    EXPECT_EQ(notes::classifyContent("Transactions", {"- Ana: Pay"}).kind, Kind::actionItems);
    // Headings match in any letter case.
    EXPECT_EQ(notes::classifyContent("SUMMARY", {"x"}).kind, Kind::narrative);
}

// A heading is "## " at the very start of a line with some text after it. "###", "#", "##Topic"
// and an indented "##" do not open a section. Text before the first heading is dropped, and so are
// the lines under a heading without a name, which do not join the section before. A further "## "
// within a heading is removed, so "## A ## B" reads "A B".
TEST(NotesReader, SplittingAtHeadings) {
    struct Case {
        const char* text;
        QStringList headings;
    } cases[] = {
        {"no headings at all\n- just lines", {}},
        {"intro line\n## Topic\nPlanning", {"Topic"}},
        {"## A ## B\nx", {"A B"}},
        {"## \nlost line\n## Topic\nPlanning", {"Topic"}},
        {"## Topic\n### Sub\n# Top\n  ## Indented\nx", {"Topic"}},
        {"##Topic\nx", {}},
        {"## \tTopic \t\nx", {"Topic"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(headings(notes::parseSections(QString::fromUtf8(c.text))), c.headings);
    }
    // Indented lines lose their indentation; blank and space-only lines are dropped.
    const QList<SummarySection> sections =
        notes::parseSections("## Topic\n\tOne\n   \n  ### Two\n\n## Empty");
    // "## Empty" still counts as a section although nothing follows it; removing such sections is
    // left to filterSections.
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[0].content, SectionContent::plain("One\n### Two"));
    EXPECT_EQ(sections[1].content, SectionContent::plain(""));
}

TEST(NotesReader, CarriageReturnLineEndsReadLikeLineFeeds) {
    const QString unix = QString::fromUtf8(kWriterNotes);
    QString windows = unix;
    windows.replace("\n", "\r\n");
    // A lone carriage return has to end a line as well, or the whole text would be a single line
    // with one heading.
    QString classicMac = unix;
    classicMac.replace("\n", "\r");
    const QList<SummarySection> expected = notes::parseSections(unix);
    for (const QString& text : {windows, classicMac}) {
        const QList<SummarySection> sections = notes::parseSections(text);
        ASSERT_EQ(sections.size(), expected.size());
        for (qsizetype i = 0; i < sections.size(); ++i) {
            // Heading and content are compared one by one because the section ids differ between
            // parses.
            EXPECT_EQ(sections[i].heading, expected[i].heading);
            EXPECT_EQ(sections[i].content, expected[i].content) << sections[i].heading.toStdString();
        }
    }
    // The attendee list stays a list, not plain text with carriage returns.
    EXPECT_EQ(notes::parseSections(windows)[1].content.kind, Kind::bullets);
}

// A section goes only if none of its lines says anything: "- N.A." next to "- Ana" does not remove
// it. The whole line has to match, so "None so far" is kept. "- None" under Action Items is kept
// too: it is no action item, so the line stays unchanged with its dash, while a bare "None"
// matches and goes.
TEST(NotesReader, PlaceholderSectionsAreDropped) {
    struct Case {
        const char* notes;
        QStringList kept;
    } cases[] = {
        {"## Attendees\nNot specified.", {}},
        {"## Attendees\nN/A", {}},
        {"## Attendees\n  none identified  ", {}},
        {"## Attendees\nNone so far", {"Attendees"}},
        {"## Attendees\n- Ana\n- N.A.", {"Attendees"}},
        {"## Action Items\n- None", {"Action Items"}},
        {"## Action Items\nNone", {}},
        {"## Action Items\n- [ ] Call the client", {"Action Items"}},
        {"## Key Decisions\n- Review transcript to extract decisions", {}},
        {"## Key Decisions\n- Review transcript to extract decisions\n- Ship in May", {"Key Decisions"}},
        {"## Summary\nNo key decisions.\nN/A", {}},
        {"## Topic\n", {}},
        {"## Open Questions\n- No open questions\n- No questions identified.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notes);
        EXPECT_EQ(headings(notes::filterSections(notes::parseSections(QString::fromUtf8(c.notes)))), c.kept);
    }
    // Pins the size of the list; adding or removing a phrase means changing this number as well.
    EXPECT_EQ(notes::placeholderPhrases().size(), 16);
    // Full stops go everywhere, even inside a word, and the ends are trimmed of Unicode separators
    // too. Upper case becomes lower case, so one stored phrase covers many spellings.
    EXPECT_EQ(notes::normalizedForm(" \u2028 Not. Spec.ified. \n"), "not specified");
}

// Index 0 and index 1 are left alone; from index 2 on, the section moves to index 1. With A, B, C,
// Narrative, the narrative goes from index 3 to 1 and B and C keep their order behind it.
TEST(NotesReader, SummaryMovesUpOnlyFromThirdPlaceOrLater) {
    const auto order = [](const char* text) {
        return headings(notes::moveSummaryUp(notes::parseSections(QString::fromUtf8(text))));
    };
    EXPECT_EQ(order("## Summary\nx\n## A\nx\n## B\nx"), (QStringList{"Summary", "A", "B"}));
    EXPECT_EQ(order("## A\nx\n## Summary\nx\n## B\nx"), (QStringList{"A", "Summary", "B"}));
    EXPECT_EQ(order("## A\nx\n## B\nx\n## C\nx\n## Narrative\nx"), (QStringList{"A", "Narrative", "B", "C"}));
    // Only the first match moves.
    EXPECT_EQ(order("## A\nx\n## B\nx\n## Summary\nx\n## Summary 2\nx"),
              (QStringList{"A", "Summary", "B", "Summary 2"}));
    EXPECT_EQ(order("## A\nx\n## B\nx"), (QStringList{"A", "B"}));
}

// The text holds "Ana: Send" three times: twice under one heading and once under another. Ids that
// stay the same from one read to the next and still differ among these three cannot come from the
// item's text alone; the heading and the repetition have to count too.
TEST(NotesReader, ActionItemIdsAreStableAcrossReadsSectionIdsAreNot) {
    const QString text = QString::fromUtf8(
        "## Action Items\n- [ ] Ana: Send\n- [ ] Ana: Send\n- [ ] Ben: Call\n## Follow-up actions\n- Ana: Send");
    const QList<SummarySection> first = notes::parseSections(text);
    const QList<SummarySection> second = notes::parseSections(text);
    ASSERT_EQ(first.size(), 2);
    EXPECT_NE(first[0].id, second[0].id);
    EXPECT_EQ(first[0].content, second[0].content);  // ids of the items included
    const QList<ActionItem>& items = first[0].content.items;
    ASSERT_EQ(items.size(), 3);
    // Identical items, and the same item under another heading, are told apart.
    EXPECT_NE(items[0].id, items[1].id);
    EXPECT_NE(items[0].id, first[1].content.items[0].id);
    // A new item added later keeps the others' ids.
    const QList<SummarySection> grown = notes::parseSections(text + "\n- Cleo: Review");
    // The added line lands in the last section, after its existing item, whose id must not depend
    // on how many items follow.
    EXPECT_EQ(grown[1].content.items[0].id, first[1].content.items[0].id);
}

// A missing file is not a failure, as there may simply be no notes yet. A file that exists but
// yields no section is one, whether it is empty, holds only placeholders, has no headings or is
// not valid UTF-8. In the UTF-8 case the readable heading does not save the file: nothing of it is
// shown.
TEST(NotesReader, ReadingTheFileTellsFailureFromNothingToShow) {
    test::TempDir temp;
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // nothing: no file
        qsizetype sections;
        bool failed;
    } cases[] = {
        {"missing", std::nullopt, 0, false},
        {"empty", "", 0, true},
        {"blank lines", "\n  \n", 0, true},
        {"placeholders only", "## Attendees\nNone\n## Key Decisions\n- No decisions made.\n", 0, true},
        {"not UTF-8", "## Topic\n\xff\xfe plan\n", 0, true},
        {"no headings", "Just some words\n- and a list\n", 0, true},
        {"notes", kWriterNotes, 6, false},
        {"windows notes", "## Topic\r\nPlan\r\n\r\n## Summary\r\nDone\r\n", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own file name, so the missing file cannot be one that an earlier case
        // left behind.
        const auto file = temp / (std::string(c.name) + ".md");
        if (c.bytes) test::writeFile(file, *c.bytes);
        const notes::SummaryFile result = notes::readSummaryFile(file);
        EXPECT_EQ(result.sections.size(), c.sections);
        EXPECT_EQ(result.failed, c.failed);
    }
}

// In both copy texts, bullets and action items get a "•", and the checkbox and the due date are
// left out, so "— Friday" does not appear. They differ in the narrative: the text of all sections
// puts its paragraphs on consecutive lines, because there a blank line separates sections, while
// the text of a single section puts a blank line between them.
TEST(NotesReader, CopyTexts) {
    const QList<SummarySection> sections = notes::parseSections(QString::fromUtf8(
        "## Topic\nPlanning\nfor Q3\n"
        "## Attendees\n- Ana\n- Ben\n"
        "## Action Items\n- [x] Ana: Send the deck — Friday\n- Ben: Call at 10:30\n"
        "## Summary\nFirst.\nSecond."));
    // Has to stop the test on a mismatch: the last loop uses the index of a section to read the
    // array of four expected texts.
    ASSERT_EQ(sections.size(), 4);
    EXPECT_EQ(notes::copyAllText(sections),
              QString::fromUtf8("Topic\nPlanning\nfor Q3\n\n"
                                "Attendees\n• Ana\n• Ben\n\n"
                                "Action Items\n• Ana: Send the deck\n• Ben: Call at 10:30\n\n"
                                "Summary\nFirst.\nSecond."));
    const QString expected[] = {
        "Topic\nPlanning\nfor Q3",
        QString::fromUtf8("Attendees\n• Ana\n• Ben"),
        QString::fromUtf8("Action Items\n• Ana: Send the deck\n• Ben: Call at 10:30"),
        "Summary\nFirst.\n\nSecond.",
    };
    for (qsizetype i = 0; i < sections.size(); ++i) EXPECT_EQ(notes::sectionCopyText(sections[i]), expected[i]);
    // No sections give an empty text, without a stray line break.
    EXPECT_EQ(notes::copyAllText({}), "");
}

}  // namespace
}  // namespace tandro
