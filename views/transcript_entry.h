#pragma once

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace tandro {

// One entry of a meeting's transcript: a block of the transcript file or a quick
// note taken while recording.
struct TranscriptEntry {
    enum class EntryKind { speech, note };

    QUuid id;  // new for every block read; a note keeps its quick note's id
    // Whole seconds from the start of the meeting; negative when the entry has
    // no usable time (no label, or a label that is not a time).
    std::int64_t timestampSeconds = -1;
    // The label: a block's text between its brackets as written; a note's
    // seconds as "mm:ss". Absent for a block without a label.
    std::optional<QString> timestamp;
    EntryKind kind = EntryKind::speech;
    QString text;

    bool isNote() const { return kind == EntryKind::note; }

    friend bool operator==(const TranscriptEntry&, const TranscriptEntry&) = default;
};

// An entry as the transcript shows it, with the time label to print beside it.
struct TranscriptDisplayRow {
    TranscriptEntry entry;
    std::optional<QString> label;
};

}  // namespace tandro
