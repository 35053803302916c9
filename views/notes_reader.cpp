/*
 * Turns the text of a summary file into typed sections, and sections back into plain text for
 * copying. readSummaryFile() runs the whole chain: parseSections() splits at the headings and lets
 * classifyContent() choose the kind of each section, filterSections() drops those with nothing to
 * say, and moveSummaryUp() settles the order. The copy functions work on such sections and never
 * touch the file.
 */
#include "views/notes_reader.h"

#include "core/utf8_text.h"
#include "views/text_trim.h"

#include <QHash>
#include <QSet>

#include <system_error>

namespace tandro::notes {

namespace {

// The trailing space matters: "### Detail" and "##Detail" do not start with this marker and are
// read as ordinary lines.
const QString kHeadingMarker = QStringLiteral("## ");

// The namespace of the name-based ids of action items.
const QUuid kActionItemNamespace{QStringLiteral("{6f1c2d4e-8a3b-4c5d-9e7f-0a1b2c3d4e5f}")};

// A stable id for the `occurrence`-th item with this text under `heading`.
QUuid actionItemId(const QString& heading, const ActionItem& item, int occurrence) {
    // The separator keeps neighbouring fields apart; without it, owner "ab" with task "c" and
    // owner "a" with task "bc" would get the same id. Changing the order or the set of joined
    // parts changes every id.
    const QChar separator(0x1F);
    return QUuid::createUuidV5(kActionItemNamespace, heading + separator + item.owner + separator + item.task +
                                                         separator + item.due + separator +
                                                         QString::number(occurrence));
}

bool hasAllPrefixBullets(const QStringList& lines) {
    for (const QString& line : lines) {
        // Both markers are two characters long, which classifyContent() relies on when it cuts
        // them off with mid(2).
        if (!line.startsWith(QStringLiteral("- ")) && !line.startsWith(QStringLiteral("\u2022 "))) return false;
    }
    return true;
}

bool containsNonPlaceholder(const QStringList& lines) {
    for (const QString& line : lines) {
        if (!isPlaceholder(line)) return true;
    }
    return false;
}

}  // namespace

const QStringList& placeholderPhrases() {
    // Entries must be written as normalizedForm() leaves a text, in lower case and without full
    // stops, or they would never match.
    static const QStringList phrases{
        QStringLiteral("none"),
        QStringLiteral("n/a"),
        QStringLiteral("na"),
        QStringLiteral("none identified"),
        QStringLiteral("not specified"),
        QStringLiteral("not available"),
        QStringLiteral("no attendees identified"),
        QStringLiteral("no attendees"),
        QStringLiteral("no decisions made"),
        QStringLiteral("no key decisions"),
        QStringLiteral("no decisions identified"),
        QStringLiteral("no action items"),
        QStringLiteral("no action items identified"),
        QStringLiteral("no open questions"),
        QStringLiteral("no questions identified"),
        QStringLiteral("review transcript to extract decisions"),
    };
    return phrases;
}

QString normalizedForm(const QString& text) {
    QString form = text.trimmed().toLower();
    // Removes inner full stops as well, so "N.A." becomes "na" and "None." becomes "none", both of
    // which are in the list.
    form.remove(QLatin1Char('.'));
    return form;
}

bool isPlaceholder(const QString& text) {
    static const QSet<QString> set(placeholderPhrases().cbegin(), placeholderPhrases().cend());
    return set.contains(normalizedForm(text));
}

QList<SummarySection> parseSections(const QString& text) {
    QList<SummarySection> sections;
    QString heading;
    QStringList lines;
    const auto flush = [&] {
        // Lines before the first heading belong to no section and are dropped here. Section ids
        // are random and differ on each parse, unlike those of action items.
        if (heading.isEmpty()) return;
        sections.append({QUuid::createUuid(), heading, classifyContent(heading, lines)});
    };
    const QStringList allLines = normalizeLineEnds(text).split(QLatin1Char('\n'));
    for (const QString& line : allLines) {
        if (line.startsWith(kHeadingMarker)) {
            flush();
            QString title = line;
            // Takes out each "## " in the line, not just the leading one: "## A ## B" becomes "A
            // B".
            title.remove(kHeadingMarker);
            heading = trimHorizontalSpace(title);
            lines.clear();
        } else {
            QString trimmed = trimHorizontalSpace(line);
            if (!trimmed.isEmpty()) lines.append(std::move(trimmed));
        }
    }
    // The last section has no heading after it to trigger the flush.
    flush();
    return sections;
}

SectionContent classifyContent(const QString& heading, const QStringList& lines) {
    const QString lower = heading.toLower();
    // The order of the tests decides mixed headings: "Action summary" is tried as action items
    // first and does not reach the narrative branch.
    if (lower.contains(QStringLiteral("action"))) {
        QList<ActionItem> items;
        QHash<QString, int> seen;  // text of an item -> how many came before
        for (const QString& line : lines) {
            std::optional<ActionItem> item = parseActionItem(line);
            // "- None" and the like stand for no item at all.
            if (!item || (item->owner.isEmpty() && isPlaceholder(item->task))) continue;
            const QChar separator(0x1F);
            // A missing key starts at 0, and the count goes up after use, so two identical items
            // under one heading get occurrences 0 and 1 and thus different ids.
            int& occurrence = seen[item->owner + separator + item->task + separator + item->due];
            // Replaces the id from parseActionItem(), which knows neither the heading nor the
            // earlier items.
            item->id = actionItemId(heading, *item, occurrence++);
            items.append(std::move(*item));
        }
        if (!items.isEmpty()) return SectionContent::actionItems(std::move(items));
        return SectionContent::bullets(lines);
    }
    if (lower.contains(QStringLiteral("summary")) || lower.contains(QStringLiteral("narrative"))) {
        return SectionContent::narrative(lines);
    }
    // Must come before the bullet test, which is also true for an empty list.
    if (lines.isEmpty()) return SectionContent::plain(QString());
    if (hasAllPrefixBullets(lines)) {
        QStringList entries;
        entries.reserve(lines.size());
        for (const QString& line : lines) entries.append(line.mid(2));
        return SectionContent::bullets(std::move(entries));
    }
    return SectionContent::plain(lines.join(QLatin1Char('\n')));
}

std::optional<ActionItem> parseActionItem(const QString& line) {
    QString rest;
    // The checkbox forms are tested first because they also start with "- "; the shorter test
    // would leave "[ ] " in the task. Whether the box is ticked is not kept.
    if (line.startsWith(QStringLiteral("- [ ] ")) || line.startsWith(QStringLiteral("- [x] ")) ||
        line.startsWith(QStringLiteral("- [X] "))) {
        rest = line.mid(6);
    } else if (line.startsWith(QStringLiteral("- "))) {
        rest = line.mid(2);
    } else {
        return std::nullopt;
    }
    const QStringList dueParts = rest.split(QStringLiteral(" \u2014 "));
    const QString due = dueParts.size() > 1 ? dueParts.at(1) : QString();
    const QStringList assignment = dueParts.at(0).split(QLatin1Char(':'));

    ActionItem item;
    if (assignment.size() < 2) {
        // No "Owner:" part: the whole text is the task, with nobody named.
        item.task = trimHorizontalSpace(dueParts.at(0));
    } else {
        item.owner = trimHorizontalSpace(assignment.at(0));
        // Later colons belong to the task and are put back: "Sales: Call at 10:30" keeps "Call at
        // 10:30" whole.
        item.task = trimHorizontalSpace(assignment.mid(1).join(QLatin1Char(':')));
    }
    item.due = trimHorizontalSpace(due);
    item.id = actionItemId(QString(), item, 0);
    return item;
}

bool keepsSection(const SummarySection& section) {
    const SectionContent& content = section.content;
    switch (content.kind) {
        case SectionContent::Kind::plain:
            return !content.text.trimmed().isEmpty() && !isPlaceholder(content.text);
        case SectionContent::Kind::bullets:
        case SectionContent::Kind::narrative:
            // One real line is enough to keep the whole section, placeholders included; an empty
            // list has none and is dropped.
            return containsNonPlaceholder(content.lines);
        case SectionContent::Kind::actionItems:
            return !content.items.isEmpty();
    }
    return false;
}

QList<SummarySection> filterSections(QList<SummarySection> sections) {
    sections.removeIf([](const SummarySection& section) { return !keepsSection(section); });
    return sections;
}

QList<SummarySection> moveSummaryUp(QList<SummarySection> sections) {
    for (qsizetype index = 0; index < sections.size(); ++index) {
        const QString lower = sections.at(index).heading.toLower();
        if (!lower.contains(QStringLiteral("summary")) && !lower.contains(QStringLiteral("narrative"))) continue;
        // Only the first match counts, and it moves to second place: A, B, C, Summary becomes A,
        // Summary, B, C. At index 0 or 1 it stays where it is.
        if (index >= 2) sections.move(index, 1);
        break;
    }
    return sections;
}

SummaryFile readSummaryFile(const std::filesystem::path& file) {
    SummaryFile result;
    const std::optional<QString> text = readUtf8TextFile(file);
    if (!text) {
        std::error_code error;
        // A file that does not exist is no failure, just no sections; one that exists but could
        // not be read is.
        result.failed = std::filesystem::exists(file, error);
        return result;
    }
    result.sections = moveSummaryUp(filterSections(parseSections(*text)));
    // An existing file that gives nothing to show (empty, placeholders only, no
    // heading at all) is notes the reader could not make sense of.
    result.failed = result.sections.isEmpty();
    return result;
}

namespace {

QString itemLine(const ActionItem& item) {
    if (item.owner.isEmpty()) return QStringLiteral("\u2022 ") + item.task;
    return QStringLiteral("\u2022 ") + item.owner + QStringLiteral(": ") + item.task;
}

}  // namespace

QString copyAllText(const QList<SummarySection>& sections) {
    QStringList blocks;
    for (const SummarySection& section : sections) {
        // The heading is the first entry, so single line breaks join it to its content, and the
        // blank line added at the end separates whole sections.
        QStringList entries{section.heading};
        const SectionContent& content = section.content;
        switch (content.kind) {
            case SectionContent::Kind::plain:
                entries.append(content.text);
                break;
            case SectionContent::Kind::bullets:
                for (const QString& line : content.lines) entries.append(QStringLiteral("\u2022 ") + line);
                break;
            case SectionContent::Kind::actionItems:
                for (const ActionItem& item : content.items) entries.append(itemLine(item));
                break;
            case SectionContent::Kind::narrative:
                entries.append(content.lines);
                break;
        }
        blocks.append(entries.join(QLatin1Char('\n')));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

QString sectionCopyText(const SummarySection& section) {
    const SectionContent& content = section.content;
    QString body;
    switch (content.kind) {
        case SectionContent::Kind::plain:
            body = content.text;
            break;
        case SectionContent::Kind::bullets: {
            QStringList lines;
            for (const QString& line : content.lines) lines.append(QStringLiteral("\u2022 ") + line);
            body = lines.join(QLatin1Char('\n'));
            break;
        }
        case SectionContent::Kind::actionItems: {
            QStringList lines;
            for (const ActionItem& item : content.items) lines.append(itemLine(item));
            body = lines.join(QLatin1Char('\n'));
            break;
        }
        case SectionContent::Kind::narrative:
            // Copied alone, narrative paragraphs are set apart by blank lines; copyAllText() uses
            // single breaks, as its blank lines mark the sections.
            body = content.lines.join(QStringLiteral("\n\n"));
            break;
    }
    return section.heading + QLatin1Char('\n') + body;
}

}  // namespace tandro::notes
