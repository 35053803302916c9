#pragma once

#include "core/quick_note.h"
#include "views/transcript_entry.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <filesystem>

namespace tandro {

// Reading a meeting's "transcript.md" into entries merged with its quick notes,
// and what the transcript tab derives from them: the search filter, the time
// labels shown and the copy text. Pure functions apart from `loadTranscript`.
namespace transcript {

// "%02d:%02d" of whole minutes and remaining seconds; minutes are not folded
// into hours (4503 s gives "75:03").
QString formatMinutesSeconds(std::int64_t seconds);

// Whole seconds of a "mm:ss" or "h:mm:ss" label (empty pieces between colons are
// skipped). -1 when the label is no time: not two or three numbers, a piece
// that is not an optionally signed run of ASCII digits, or a total that does
// not fit in 64 bits.
std::int64_t parseTimestamp(const QString& label);

// The blocks of a transcript text (separated by blank lines) as speech entries,
// in file order. Line ends are normalised first.
QList<TranscriptEntry> parseBlocks(const QString& text);
// One note entry per quick note, in stored order.
QList<TranscriptEntry> noteEntries(const QList<QuickNote>& notes);
// Blocks then notes, stably sorted by time; untimed entries last.
QList<TranscriptEntry> mergeEntries(QList<TranscriptEntry> blocks, const QList<TranscriptEntry>& notes);

// The blocks of `file` merged with `notes`; a file that cannot be read as UTF-8
// contributes nothing.
QList<TranscriptEntry> loadTranscript(const std::filesystem::path& file, const QList<QuickNote>& notes);

// The entries whose text contains `searchText` ignoring case; all for an empty search.
QList<TranscriptEntry> filteredEntries(const QList<TranscriptEntry>& entries, const QString& searchText);

// The rows with their labels: every note shows its label; a timed speech entry
// shows its label only 60 s or more after the last speech label shown.
QList<TranscriptDisplayRow> displayRows(const QList<TranscriptEntry>& filtered);

// All entries as plain text, blocks as written and notes as "[Note] text",
// separated by blank lines.
QString copyText(const QList<TranscriptEntry>& entries);

}  // namespace transcript
}  // namespace tandro
