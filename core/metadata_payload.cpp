/*
 * Turns a meeting into the JSON text of its metadata file and back, tolerating damaged input field
 * by field. On the way out, fromMeeting copies the meeting into a payload, and encoded or
 * encodedOver writes it, the second merging it into the text already stored. On the way in,
 * decodeMeeting parses the bytes once, reads fields through helpers that answer nothing for a
 * missing or mistyped value, and fills in defaults. Loading and merging share integerMember,
 * uuidFromText and the date parser, so that both judge a stored value alike; a change to how a
 * field is read must be matched in isReadableField and wronglyTypedKeys.
 */
#include "core/metadata_payload.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include "core/json_integer.h"
#include "core/meeting_file_problem.h"
#include "core/stored_date_format.h"
#include "platform/files/bounded_json.h"

namespace tandro {

namespace {

using nlohmann::json;

// The stored object, or a discarded value when `bytes` are too long, nested
// too deeply or no JSON at all.
json parseStored(std::string_view bytes) {
    return parseBoundedJsonOrDiscarded(bytes, MetadataPayload::kMaxFileBytes);
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

json stringArray(const QStringList& list) {
    json array = json::array();
    for (const QString& item : list) array.push_back(utf8(item));
    return array;
}

// Missing and mistyped are one answer here, so the loader can fall back to a default with
// value_or; wronglyTypedKeys is what tells the two apart.
std::optional<QString> stringMember(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get_ref<const std::string&>());
}

// The strings of an array member; other elements are skipped.
std::optional<QStringList> stringListMember(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return std::nullopt;
    QStringList list;
    for (const json& item : *found) {
        if (item.is_string()) list.append(QString::fromStdString(item.get_ref<const std::string&>()));
    }
    return list;
}

QList<QuickNote> quickNotesMember(const json& object) {
    QList<QuickNote> notes;
    const auto found = object.find("quickNotes");
    if (found == object.end() || !found->is_array()) return notes;
    for (const json& item : *found) {
        if (!item.is_object()) continue;
        const auto text = stringMember(item, "text");
        if (!text) continue;  // a note without its text carries nothing worth keeping
        const auto idText = stringMember(item, "id");
        const auto id = idText ? uuidFromText(*idText) : std::nullopt;
        // A note with a missing or malformed id still loads, under a new random id made at each
        // load.
        notes.append(QuickNote{id ? *id : QUuid::createUuid(), integerMember(item, "timestampSeconds").value_or(0),
                               *text});
    }
    return notes;
}

bool allElements(const json& value, bool (*accept)(const json&)) {
    if (!value.is_array()) return false;
    for (const json& item : value) {
        if (!accept(item)) return false;
    }
    return true;
}

// Whether the loader reads `stored[key]` as it is, so that writing the field
// anew loses nothing. `fresh` is the value this version writes for the key; a
// key without a rule of its own is readable when it has the same JSON type.
bool isReadableField(const json& stored, const std::string& key, const json& fresh, const QTimeZone& zone) {
    const json& value = stored.at(key);
    if (key == "id") {
        return value.is_string() && uuidFromText(QString::fromStdString(value.get_ref<const std::string&>()));
    }
    // Date and time are judged as a pair because the loader needs both: with "2024-03-05" beside a
    // time of 7, neither field is readable, so an unchanged date is kept in the file along with
    // the odd time.
    if (key == "date" || key == "time") {
        const auto date = stringMember(stored, "date");
        const auto time = stringMember(stored, "time");
        return date && time && stored_date_format::parse(*date, *time, zone);
    }
    if (key == "durationSeconds" || key == "mergedAudioBytes") return integerMember(stored, key.c_str()).has_value();
    if (key == "attendees" || key == "tags" || key == "mergedChunks") {
        return allElements(value, [](const json& item) { return item.is_string(); });
    }
    // One element without a text string makes the whole array unreadable, although the loader
    // skips just that element. An update that leaves the notes alone then keeps the stored array,
    // including the element the loader dropped.
    if (key == "quickNotes") {
        return allElements(value, [](const json& item) {
            return item.is_object() && item.contains("text") && item["text"].is_string();
        });
    }
    // The JSON library has separate types for signed, unsigned and floating numbers, so 5 and 5.0
    // differ by type(); two numbers are accepted as alike before the types are compared.
    if (fresh.is_number() || value.is_number()) return fresh.is_number() && value.is_number();
    return value.type() == fresh.type();
}

// The keys of `object` that are there with a value of a type the loader
// cannot use (it puts a default in their place), in the order they are read.
QStringList wronglyTypedKeys(const json& object) {
    // Looks at types alone: a null under "title" counts as mistyped, a missing key is fine, and an
    // "id" or "date" string that does not parse is not listed, though isReadableField rejects it.
    QStringList keys;
    const auto check = [&](const char* key, bool (*usable)(const json&)) {
        const auto found = object.find(key);
        if (found != object.end() && !usable(*found)) keys.append(QString::fromLatin1(key));
    };
    const auto isString = [](const json& value) { return value.is_string(); };
    const auto isStringList = [](const json& value) {
        return allElements(value, [](const json& item) { return item.is_string(); });
    };
    check("id", isString);
    check("title", isString);
    check("date", isString);
    check("time", isString);
    if (object.contains("durationSeconds") && !integerMember(object, "durationSeconds")) {
        keys.append(QStringLiteral("durationSeconds"));
    }
    check("attendees", isStringList);
    check("tags", isStringList);
    check("transcriptionModel", isString);
    check("llmModel", isString);
    check("quickNotes", [](const json& value) {
        return allElements(value, [](const json& item) {
            return item.is_object() && item.contains("text") && item["text"].is_string();
        });
    });
    check("failureReason", isString);
    check("mergedChunks", isStringList);
    check("mergedAudioFingerprint", isString);
    if (object.contains("mergedAudioBytes") && !integerMember(object, "mergedAudioBytes")) {
        keys.append(QStringLiteral("mergedAudioBytes"));
    }
    return keys;
}

}  // namespace

QString canonicalUuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidFromText(const QString& text) {
    // QUuid::fromString also takes text in braces and answers a null UUID for bad text instead of
    // reporting failure, so the form is checked first.
    static const QRegularExpression pattern(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!pattern.match(text).hasMatch()) return std::nullopt;
    return QUuid::fromString(text);
}

MetadataPayload MetadataPayload::fromMeeting(const Meeting& meeting, const QTimeZone& zone,
                                             const QString& appVersion) {
    MetadataPayload payload;
    payload.id = canonicalUuidText(meeting.id);
    payload.title = meeting.title;
    // Both texts describe the same instant in `zone`, and reading them back needs the same zone to
    // arrive at that instant.
    payload.date = stored_date_format::dateText(meeting.date, zone);
    payload.time = stored_date_format::timeText(meeting.date, zone);
    payload.durationSeconds = meeting.durationSeconds;
    payload.attendees = meeting.attendees;
    payload.tags = meeting.tags;
    payload.transcriptionModel = meeting.transcriptionModel;
    payload.llmModel = meeting.llmModel;
    payload.tandroVersion = appVersion.isEmpty() ? QStringLiteral("1.0.0") : appVersion;
    payload.createdAt = stored_date_format::internetDateTimeUTC(meeting.date);
    payload.quickNotes = meeting.quickNotes;
    payload.failureReason = meeting.failureReason;
    payload.mergedChunks = meeting.mergedChunks;
    payload.mergedAudioBytes = meeting.mergedAudioBytes;
    payload.mergedAudioFingerprint = meeting.mergedAudioFingerprint;
    return payload;
}

std::string MetadataPayload::encoded() const {
    // nlohmann::json keeps object members in a sorted map, so keys come out sorted.
    json object = {
        {"id", utf8(id)},
        {"title", utf8(title)},
        {"date", utf8(date)},
        {"time", utf8(time)},
        {"durationSeconds", durationSeconds},
        {"attendees", stringArray(attendees)},
        {"tags", stringArray(tags)},
        {"transcriptionModel", utf8(transcriptionModel)},
        {"llmModel", utf8(llmModel)},
        {"tandroVersion", utf8(tandroVersion)},
        {"createdAt", utf8(createdAt)},
    };
    // Optional keys are added only when they hold something, so encodedOver sees an emptied field
    // as a key gone from the new payload and removes it from the file.
    if (!quickNotes.isEmpty()) {
        json notes = json::array();
        for (const QuickNote& note : quickNotes) {
            notes.push_back({{"id", utf8(canonicalUuidText(note.id))},
                             {"timestampSeconds", note.timestampSeconds},
                             {"text", utf8(note.text)}});
        }
        object["quickNotes"] = std::move(notes);
    }
    if (!failureReason.isEmpty()) object["failureReason"] = utf8(failureReason);
    if (!mergedChunks.isEmpty()) object["mergedChunks"] = stringArray(mergedChunks);
    if (mergedAudioBytes != 0) object["mergedAudioBytes"] = mergedAudioBytes;
    if (!mergedAudioFingerprint.isEmpty()) object["mergedAudioFingerprint"] = utf8(mergedAudioFingerprint);
    return object.dump(2);
}

bool MetadataPayload::isStoredObject(std::string_view bytes) {
    return parseStored(bytes).is_object();
}

// A three-way merge: `before` against this payload shows which fields the update changed, and
// `stored` shows what the file really holds. With a stored title of 42 the loader used the
// folder's name; saving an unchanged title leaves 42 in place, while a new title overwrites it.
std::string MetadataPayload::encodedOver(std::string_view stored, const MetadataPayload& before,
                                         const QTimeZone& zone) const {
    json merged = parseStored(stored);
    if (!merged.is_object()) merged = json::object();
    const json fresh = json::parse(encoded());
    const json previous = json::parse(before.encoded());
    // The checks need the file as it was, as `merged` changes during the loop. With "soon" stored
    // as date and "09:00:00" as time, changing only the day writes the new date first; judged
    // against `merged`, the time would then pass as readable and be overwritten with the loader's
    // default. Against this copy it is kept.
    const json original = merged;
    const auto untouched = [&](const std::string& key) {
        const auto now = fresh.find(key);
        const auto then = previous.find(key);
        // A key in just one payload was added or removed by the update, so it counts as changed.
        if (now == fresh.end() || then == previous.end()) return now == fresh.end() && then == previous.end();
        return *now == *then;
    };
    const auto keepsStored = [&](const std::string& key, const json& value) {
        // The order matters: isReadableField reads the key with at(), which throws when it is
        // missing.
        return original.contains(key) && untouched(key) && !isReadableField(original, key, value, zone);
    };
    // Keys that neither payload has are visited by no loop and stay: stored "quickNotes" holding a
    // plain string load as no notes, and survive until a note is added.
    for (const auto& [key, value] : fresh.items()) {
        if (!keepsStored(key, value)) merged[key] = value;
    }
    // A key this payload leaves out on purpose (the quick notes, when there are
    // none left) goes when the update removed it.
    for (const auto& [key, value] : previous.items()) {
        if (!fresh.contains(key) && !keepsStored(key, value)) merged.erase(key);
    }
    // Same layout as encoded(); the replace handler writes a replacement character for invalid
    // UTF-8 instead of throwing.
    return merged.dump(2, ' ', false, json::error_handler_t::replace);
}

namespace {

// Half a start is no start: a date without a usable time is dropped rather than read as midnight.
std::optional<Meeting::Date> startOf(const json& object, const QTimeZone& zone) {
    const auto date = stringMember(object, "date");
    const auto time = stringMember(object, "time");
    return date && time ? stored_date_format::parse(*date, *time, zone) : std::nullopt;
}

}  // namespace

std::optional<Meeting::Date> MetadataPayload::storedStart(std::string_view bytes, const QTimeZone& zone) {
    const json object = parseStored(bytes);
    if (!object.is_object()) return std::nullopt;
    return startOf(object, zone);
}

std::optional<Meeting> MetadataPayload::decodeMeeting(std::string_view bytes, const std::filesystem::path& folder,
                                                      const CalendarContext& calendar,
                                                      std::optional<Meeting::Date>* storedStart) {
    // Cleared first so that the early return below cannot leave the caller an older value.
    if (storedStart) storedStart->reset();
    const json object = parseStored(bytes);
    if (!object.is_object()) return std::nullopt;

    Meeting meeting;
    const auto idText = stringMember(object, "id");
    const auto id = idText ? uuidFromText(*idText) : std::nullopt;
    // Without a usable stored id, two loads of the same bytes give two different ids.
    meeting.id = id ? *id : QUuid::createUuid();
    meeting.title = stringMember(object, "title").value_or(QString::fromStdString(folder.filename().string()));

    const auto instant = startOf(object, calendar.timeZone());
    meeting.date = instant ? *instant : calendar.now();
    // Receives the parsed start, not the fallback, so the caller can tell a stored date from one
    // set to the load time.
    if (storedStart) *storedStart = instant;

    meeting.durationSeconds = integerMember(object, "durationSeconds").value_or(0);
    meeting.attendees = stringListMember(object, "attendees").value_or(QStringList());
    meeting.tags = stringListMember(object, "tags").value_or(QStringList());
    meeting.folderURL = folder;
    meeting.status = MeetingStatus::transcribing;
    meeting.transcriptionModel =
        stringMember(object, "transcriptionModel").value_or(QString::fromLatin1(kDefaultTranscriptionModel));
    meeting.llmModel = stringMember(object, "llmModel").value_or(QString::fromLatin1(kDefaultLLMModel));
    meeting.quickNotes = quickNotesMember(object);
    meeting.failureReason = stringMember(object, "failureReason").value_or(QString());
    meeting.mergedChunks = stringListMember(object, "mergedChunks").value_or(QStringList());
    meeting.mergedAudioBytes = integerMember(object, "mergedAudioBytes").value_or(0);
    meeting.mergedAudioFingerprint = stringMember(object, "mergedAudioFingerprint").value_or(QString());
    // What could not be read is said, not silently replaced by a default.
    if (const QStringList wrong = wronglyTypedKeys(object); !wrong.isEmpty()) {
        meeting.fileProblem = meeting_file_problem::metadataPartlyDamaged(wrong);
    }
    return meeting;
}

}  // namespace tandro
