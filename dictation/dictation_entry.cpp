/*
 * Converts between instants and the stored dates, and between a list of entries and the bytes of
 * the history file. Encoding writes each entry in list order; decoding checks every object before
 * it takes anything from it and gives up on the whole file at the first one that fails. A caller
 * can therefore tell an empty history, which gives an empty vector, from an undecodable one, which
 * gives no vector.
 */
#include "dictation/dictation_entry.h"

#include "platform/files/bounded_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cmath>

namespace tandro {

namespace {

// The canonical 8-4-4-4-12 form, hexadecimal digits in either case.
bool isCanonicalUuidText(const std::string& text) {
    // The length is checked first, so the loop only has to tell the four dash positions from the
    // 32 digits.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

}  // namespace

double DictationEntry::referenceSeconds(std::chrono::system_clock::time_point instant) {
    // Whole seconds and the fraction apart, so that the subtraction is exact.
    const auto sinceEpoch = instant.time_since_epoch();
    // floor rounds down before 1970 too, so the fraction stays in [0, 1): -0.25 s splits into -1
    // and 0.75.
    const auto whole = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const std::chrono::duration<double> fraction = sinceEpoch - whole;
    const auto offset = static_cast<std::int64_t>(kReferenceEpochOffset);
    return static_cast<double>(whole.count() - offset) + fraction.count();
}

double DictationEntry::referenceSeconds(const QDateTime& instant) {
    return static_cast<double>(instant.toMSecsSinceEpoch()) / 1000.0 - kReferenceEpochOffset;
}

QDateTime DictationEntry::dateTime() const {
    // Dates far outside any calendar (a hand-edited file) are held to the
    // years QDateTime can show instead of overflowing.
    constexpr double kLimit = 8.0e15;  // milliseconds, about 250,000 years
    // The clamp comes before the cast, because converting a double outside the range of qint64 is
    // undefined. Rounding keeps a product just under a whole millisecond from being cut to the one
    // before.
    const double msecs = std::clamp(std::round((date + kReferenceEpochOffset) * 1000.0), -kLimit, kLimit);
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(msecs));
}

std::string encodeDictationHistory(const std::vector<DictationEntry>& entries) {
    // Insertion-ordered objects: members are written as id, text, date.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const DictationEntry& entry : entries) {
        nlohmann::ordered_json object;
        // QUuid writes lower-case digits, hence toUpper.
        object["id"] = entry.id.toString(QUuid::WithoutBraces).toUpper().toStdString();
        object["text"] = entry.text.toStdString();
        object["date"] = entry.date;
        object["inserted"] = entry.inserted;
        array.push_back(std::move(object));
    }
    // With the replace handler, invalid UTF-8 becomes the replacement character; the default
    // handler would throw and the list would not be encoded.
    return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::vector<DictationEntry>> decodeDictationHistory(std::string_view bytes) {
    const nlohmann::json root = parseBoundedJsonOrDiscarded(bytes, kMaxDictationHistoryBytes);
    if (root.is_discarded() || !root.is_array()) return std::nullopt;
    std::vector<DictationEntry> entries;
    entries.reserve(root.size());
    for (const nlohmann::json& object : root) {
        if (!object.is_object()) return std::nullopt;
        const auto id = object.find("id");
        const auto text = object.find("text");
        const auto date = object.find("date");
        if (id == object.end() || text == object.end() || date == object.end()) return std::nullopt;
        if (!id->is_string() || !text->is_string() || !date->is_number()) return std::nullopt;
        const std::string idText = id->get<std::string>();
        if (!isCanonicalUuidText(idText)) return std::nullopt;
        const double seconds = date->get<double>();
        // The JSON library writes a non-finite number as null, which the number check above would
        // refuse on the next read.
        if (!std::isfinite(seconds)) return std::nullopt;
        const auto inserted = object.find("inserted");
        if (inserted != object.end() && !inserted->is_boolean()) return std::nullopt;
        DictationEntry entry;
        // The end test comes first, so a missing member is never dereferenced.
        entry.inserted = inserted == object.end() || inserted->get<bool>();
        entry.id = QUuid::fromString(QString::fromStdString(idText));
        entry.text = QString::fromStdString(text->get<std::string>());
        entry.date = seconds;
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace tandro
