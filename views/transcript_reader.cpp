/*
 * Turns a transcript text and quick notes into one list ordered by time, and derives the filtered
 * list, the labelled rows and the plain text from such a list. loadTranscript() feeds the results
 * of parseBlocks() and noteEntries() into mergeEntries(); the other steps are left to the caller,
 * which filters before it asks for rows. Negative seconds mark an entry without a usable time,
 * which sorts it last and keeps a speech entry from getting a label.
 */
#include "views/transcript_reader.h"

#include "core/utf8_text.h"
#include "views/text_trim.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace tandro::transcript {

namespace {

// An optional sign followed by one or more ASCII digits and nothing else;
// nothing when the text has another form or the value does not fit.
std::optional<std::int64_t> parseInteger(const QString& text) {
    qsizetype index = 0;
    bool negative = false;
    if (index < text.size() && (text.at(index) == QLatin1Char('+') || text.at(index) == QLatin1Char('-'))) {
        negative = text.at(index) == QLatin1Char('-');
        ++index;
    }
    // Catches both an empty text and a sign with no digits after it.
    if (index == text.size()) return std::nullopt;
    // Accumulated on the negative side, which holds one value more.
    std::int64_t value = 0;
    for (; index < text.size(); ++index) {
        const char16_t c = text.at(index).unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        // The value is built as a negative number: "42" goes 0, -4, -42 and is negated at the end,
        // while "-42" is returned as it stands.
        if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
        if (__builtin_sub_overflow(value, static_cast<std::int64_t>(c - u'0'), &value)) return std::nullopt;
    }
    if (negative) return value;
    // The smallest 64-bit value has no positive counterpart, so negating it would overflow.
    // "-9223372036854775808" is accepted above, the same digits without the minus end here.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -value;
}

// a * factor + b, nothing on overflow.
std::optional<std::int64_t> scaledSum(std::int64_t a, std::int64_t factor, std::int64_t b) {
    std::int64_t product = 0;
    std::int64_t sum = 0;
    if (__builtin_mul_overflow(a, factor, &product) || __builtin_add_overflow(product, b, &sum)) {
        return std::nullopt;
    }
    return sum;
}

// Untimed entries get the largest key instead of their negative seconds, which would put them
// before the start of the meeting.
std::int64_t sortKey(const TranscriptEntry& entry) {
    return entry.timestampSeconds >= 0 ? entry.timestampSeconds : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

QString formatMinutesSeconds(std::int64_t seconds) {
    return QString::asprintf("%02lld:%02lld", static_cast<long long>(seconds / 60),
                             static_cast<long long>(seconds % 60));
}

std::int64_t parseTimestamp(const QString& label) {
    const QStringList pieces = label.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // This check also keeps the index within the three slots of `numbers`.
    if (pieces.size() != 2 && pieces.size() != 3) return -1;
    std::int64_t numbers[3] = {0, 0, 0};
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const std::optional<std::int64_t> number = parseInteger(pieces.at(i));
        if (!number) return -1;  // a piece that is no number makes the whole label no time
        numbers[i] = *number;
    }
    std::optional<std::int64_t> total;
    if (pieces.size() == 2) {
        total = scaledSum(numbers[0], 60, numbers[1]);
    } else if (const auto minutes = scaledSum(numbers[0], 60, numbers[1])) {
        // Hours are folded into minutes first: "1:02:03" gives 1 * 60 + 2 = 62, then 62 * 60 + 3 =
        // 3723. An overflow in either step leaves `total` empty and the result -1.
        total = scaledSum(*minutes, 60, numbers[2]);
    }
    return total.value_or(-1);
}

QList<TranscriptEntry> parseBlocks(const QString& text) {
    QList<TranscriptEntry> entries;
    const QStringList pieces = normalizeLineEnds(text).split(QStringLiteral("\n\n"));
    for (const QString& piece : pieces) {
        const QString block = piece.trimmed();
        // Four line breaks in a row leave an empty piece between the two separators; it must not
        // become an entry.
        if (block.isEmpty()) continue;
        TranscriptEntry entry;
        entry.id = QUuid::createUuid();
        entry.kind = TranscriptEntry::EntryKind::speech;
        // The first closing bracket ends the label, so later brackets stay in the text. "[01:05]
        // Hi" has it at index 6: the label is the 5 characters "01:05", the time 65 s and the text
        // "Hi".
        const qsizetype close = block.indexOf(QLatin1Char(']'));
        if (block.startsWith(QLatin1Char('[')) && close >= 0) {
            const QString label = block.mid(1, close - 1);
            // The label is kept even when it is no time: "[Intro] Hi" has the label "Intro" and -1
            // seconds.
            entry.timestamp = label;
            entry.timestampSeconds = parseTimestamp(label);
            entry.text = trimHorizontalSpace(block.mid(close + 1));
        } else {
            entry.timestampSeconds = -1;
            entry.text = block;
        }
        entries.append(std::move(entry));
    }
    return entries;
}

QList<TranscriptEntry> noteEntries(const QList<QuickNote>& notes) {
    QList<TranscriptEntry> entries;
    entries.reserve(notes.size());
    for (const QuickNote& note : notes) {
        TranscriptEntry entry;
        entry.id = note.id;
        entry.kind = TranscriptEntry::EntryKind::note;
        entry.text = note.text;
        entry.timestampSeconds = note.timestampSeconds;
        entry.timestamp = formatMinutesSeconds(note.timestampSeconds);
        entries.append(std::move(entry));
    }
    return entries;
}

QList<TranscriptEntry> mergeEntries(QList<TranscriptEntry> blocks, const QList<TranscriptEntry>& notes) {
    blocks.append(notes);
    // Sorted as (key, position) pairs, then gathered: the entries are not moved about.
    std::vector<std::pair<std::int64_t, qsizetype>> order;
    order.reserve(static_cast<std::size_t>(blocks.size()));
    for (qsizetype i = 0; i < blocks.size(); ++i) order.emplace_back(sortKey(blocks.at(i)), i);
    // Only the key is compared, so entries of the same second keep their position and a block
    // comes before a note. Blocks at 5 s and without a time plus a note at 5 s have the keys 5,
    // max, 5 and come out as positions 0, 2, 1.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<TranscriptEntry> sorted;
    sorted.reserve(blocks.size());
    for (const auto& [key, index] : order) sorted.append(blocks.at(index));
    return sorted;
}

QList<TranscriptEntry> loadTranscript(const std::filesystem::path& file, const QList<QuickNote>& notes) {
    // A damaged byte shows as U+FFFD; the rest of the transcript stays readable.
    const std::optional<QString> text = readUtf8TextFileReplacing(file);
    // An unreadable file still leaves the notes in the result.
    return mergeEntries(text ? parseBlocks(*text) : QList<TranscriptEntry>{}, noteEntries(notes));
}

QList<TranscriptEntry> filteredEntries(const QList<TranscriptEntry>& entries, const QString& searchText) {
    if (searchText.isEmpty()) return entries;
    QList<TranscriptEntry> matches;
    for (const TranscriptEntry& entry : entries) {
        if (entry.text.contains(searchText, Qt::CaseInsensitive)) matches.append(entry);
    }
    return matches;
}

QList<TranscriptDisplayRow> displayRows(const QList<TranscriptEntry>& filtered) {
    QList<TranscriptDisplayRow> rows;
    rows.reserve(filtered.size());
    // Starting at -60 lets an entry at 0 s show its label. Speech at 0, 30, 60, 100 and 125 s is
    // labelled at 0, 60 and 125.
    std::int64_t lastShown = -60;  // seconds of the last speech label shown
    for (const TranscriptEntry& entry : filtered) {
        TranscriptDisplayRow row{entry, std::nullopt};
        if (entry.isNote()) {
            // A note leaves `lastShown` alone, so it does not delay the next speech label.
            row.label = entry.timestamp;
        } else if (entry.timestampSeconds >= 0) {
            // Compared as s >= L + 60: both sides stay in range for L >= -60.
            const bool minutePassed = lastShown < std::numeric_limits<std::int64_t>::max() - 60 &&
                                      entry.timestampSeconds >= lastShown + 60;
            if (minutePassed) {
                row.label = entry.timestamp;
                lastShown = entry.timestampSeconds;
            }
        }
        rows.append(std::move(row));
    }
    return rows;
}

QString copyText(const QList<TranscriptEntry>& entries) {
    QStringList pieces;
    pieces.reserve(entries.size());
    for (const TranscriptEntry& entry : entries) {
        if (entry.isNote()) {
            pieces.append(QStringLiteral("[Note] ") + entry.text);
        } else if (entry.timestamp) {
            pieces.append(QLatin1Char('[') + *entry.timestamp + QStringLiteral("] ") + entry.text);
        } else {
            pieces.append(entry.text);
        }
    }
    return pieces.join(QStringLiteral("\n\n"));
}

}  // namespace tandro::transcript
