#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandro {

// One committed dictation as the history keeps it.
struct DictationEntry {
    // Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, the origin of
    // the stored dates.
    static constexpr double kReferenceEpochOffset = 978307200.0;

    QUuid id;
    // The committed text, trimmed, never empty.
    QString text;
    // When the entry was added: seconds since 2001-01-01 00:00:00 UTC, kept
    // exactly as stored so that a file read back writes out the same numbers.
    double date = 0;
    // Whether the text reached a window. False for a text kept at a quit before it was inserted,
    // and for one no element took and no paste could deliver: the history is its only copy.
    bool inserted = true;

    // The stored date form of an instant.
    static double referenceSeconds(std::chrono::system_clock::time_point instant);
    static double referenceSeconds(const QDateTime& instant);
    // The entry's date as a date-time (millisecond precision, local time).
    QDateTime dateTime() const;

    friend bool operator==(const DictationEntry&, const DictationEntry&) = default;
};

// The history keeps every dictation; years of daily use stay well below this,
// and a longer file is not read (it is kept aside like a damaged one).
inline constexpr std::size_t kMaxDictationHistoryBytes = std::size_t{256} * 1024 * 1024;

// The history file's form: a compact JSON array of {"id", "text", "date",
// "inserted"} objects in the given order, ids in upper-case canonical form, UTF-8.
std::string encodeDictationHistory(const std::vector<DictationEntry>& entries);

// Reads a history file's bytes. Members may come in any order and unknown ones
// are ignored; anything that is not an array of objects each holding a valid
// "id" string, a "text" string and a numeric "date" makes the whole file
// undecodable (nothing is answered), and so do an "inserted" that is not a
// Boolean, more than kMaxDictationHistoryBytes or a nesting deeper than
// kMaxJsonDepth. An entry without "inserted" (files written before it was kept)
// was inserted.
std::optional<std::vector<DictationEntry>> decodeDictationHistory(std::string_view bytes);

}  // namespace tandro
