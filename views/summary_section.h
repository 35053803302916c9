#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace tandro {

// One task of an action-items section. Its id is derived from the section
// heading, the item's text and how many identical items precede it, so the same
// notes read again give the same ids and a tick keyed by id survives a reload.
struct ActionItem {
    QUuid id;
    QString owner;  // may be empty
    QString task;   // may be empty
    QString due;    // empty when the line names no due date

    friend bool operator==(const ActionItem&, const ActionItem&) = default;
};

// What a notes section holds, decided by its heading and lines.
struct SectionContent {
    enum class Kind { plain, bullets, actionItems, narrative };

    Kind kind = Kind::plain;
    QString text;             // plain: the lines joined with "\n"
    QStringList lines;        // bullets: the entries; narrative: one paragraph per line
    QList<ActionItem> items;  // actionItems: never empty

    static SectionContent plain(QString text) { return {Kind::plain, std::move(text), {}, {}}; }
    static SectionContent bullets(QStringList lines) { return {Kind::bullets, {}, std::move(lines), {}}; }
    static SectionContent actionItems(QList<ActionItem> items) {
        return {Kind::actionItems, {}, {}, std::move(items)};
    }
    static SectionContent narrative(QStringList lines) { return {Kind::narrative, {}, std::move(lines), {}}; }

    friend bool operator==(const SectionContent&, const SectionContent&) = default;
};

// One second-level section of a meeting's notes. The id is new at every parse.
struct SummarySection {
    QUuid id;
    QString heading;  // without the "## " marker, trimmed
    SectionContent content;
};

}  // namespace tandro
