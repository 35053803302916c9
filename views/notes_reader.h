#pragma once

#include "views/summary_section.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>

namespace tandro {

// Reading a meeting's notes ("summary.md", Markdown written by the notes
// writer) into the typed sections the notes tab shows, and the texts of its
// copy buttons. Pure functions apart from `readSummaryFile`.
namespace notes {

// The lower-case phrases (without full stops) that stand for "nothing here".
const QStringList& placeholderPhrases();

// `text` trimmed of white space and line breaks, lower-cased, every "." removed.
QString normalizedForm(const QString& text);
// Whether the normalised form of `text` is one of `placeholderPhrases`.
bool isPlaceholder(const QString& text);

// Splits the notes at their "## " heading lines, in file order. Line ends are
// normalised first; lines before the first heading and empty lines are dropped.
QList<SummarySection> parseSections(const QString& text);

// The content of a section by its heading ("action", "summary", "narrative")
// and the shape of its lines.
SectionContent classifyContent(const QString& heading, const QStringList& lines);

// One "- [ ] Owner: Task — Due" line ("- [x] ", "- [X] " and "- " open it too);
// nothing when the line is no action item. The id is derived from the text.
std::optional<ActionItem> parseActionItem(const QString& line);

// Whether a section carries more than placeholders.
bool keepsSection(const SummarySection& section);
// The sections worth showing, in order.
QList<SummarySection> filterSections(QList<SummarySection> sections);
// Moves the first summary (or narrative) section to the second place when it
// stands further down.
QList<SummarySection> moveSummaryUp(QList<SummarySection> sections);

// What reading the notes file gave.
struct SummaryFile {
    QList<SummarySection> sections;  // filtered and reordered
    // The file exists but gives no section to show: it cannot be read as UTF-8
    // text, or it is empty, holds no heading or only placeholder sections.
    bool failed = false;
};
SummaryFile readSummaryFile(const std::filesystem::path& file);

// All sections as plain text: per section the heading and its entries, one a
// line; sections separated by a blank line.
QString copyAllText(const QList<SummarySection>& sections);
// One section as plain text: the heading, then its body.
QString sectionCopyText(const SummarySection& section);

}  // namespace notes
}  // namespace tandro
