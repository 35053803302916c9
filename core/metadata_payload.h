#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/calendar_context.h"
#include "core/meeting.h"
#include "core/quick_note.h"

namespace tandro {

// The content of a meeting folder's "metadata.json", built from a `Meeting` at
// each write. The status, folder and bookmarks of the meeting are not stored.
//
// Stored bytes are read only within limits: a file longer than kMaxFileBytes or
// nested deeper than kMaxJsonDepth counts as no JSON object (damaged).
struct MetadataPayload {
    // A meeting's details with many quick notes stay far below this.
    static constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

    QString id;                 // canonical UUID text, upper-case
    QString title;
    QString date;               // "yyyy-MM-dd" in the user's time zone
    QString time;               // "HH:mm:ss" in the user's time zone
    std::int64_t durationSeconds = 0;
    QStringList attendees;
    QStringList tags;
    QString transcriptionModel;
    QString llmModel;
    QString tandroVersion;      // written for the record, never read
    QString createdAt;          // the meeting's date in UTC, ISO 8601; never read
    QList<QuickNote> quickNotes;  // the key is left out when there are none
    QString failureReason;        // the key is left out when empty
    QStringList mergedChunks;     // the key is left out when empty
    std::int64_t mergedAudioBytes = 0;  // the key is left out when 0
    QString mergedAudioFingerprint;     // the key is left out when empty

    // `appVersion` empty means the version is unknown: "1.0.0" is written then.
    static MetadataPayload fromMeeting(const Meeting& meeting, const QTimeZone& zone, const QString& appVersion);

    // Pretty-printed JSON (two-space indent) with the keys of every object sorted, UTF-8.
    std::string encoded() const;

    // What to store over a "metadata.json" that holds the JSON object `stored`
    // (see `isStoredObject`), formatted like `encoded`. The stored object is
    // updated, not replaced: keys this version does not know (a newer version's)
    // stay. Every field is written from this payload, except one the file holds
    // in a form the loader cannot read (a wrong type, a date it cannot parse)
    // while this payload leaves it as `before` had it: the loader put a default
    // in its place, and writing that default back would lose the stored value.
    std::string encodedOver(std::string_view stored, const MetadataPayload& before, const QTimeZone& zone) const;

    // Whether `bytes` hold a JSON object, the only content `encodedOver` updates.
    static bool isStoredObject(std::string_view bytes);

    // The meeting's start as stored in `bytes` ("date" and "time" in `zone`);
    // nothing when the bytes are no JSON object or either text is missing or
    // does not parse.
    static std::optional<Meeting::Date> storedStart(std::string_view bytes, const QTimeZone& zone);

    // Builds the meeting stored in `bytes` for the folder `folder`. Tolerant:
    // every field is read on its own, and a field that is missing or of the wrong
    // type takes the value a meeting without metadata gets (a fresh id, the
    // folder's name as title, `calendar.now()` as date, no duration, empty
    // lists, the default model labels). Keys that are only written ("createdAt",
    // "tandroVersion") and unknown keys are not looked at. Nothing when `bytes`
    // are no JSON object. The status is left to the caller; bookmarks are empty.
    // Keys that are there with a value of the wrong type make the meeting's
    // `fileProblem` name the file and those keys.
    // `storedStart`, when given, receives what `storedStart` would answer for
    // the same bytes, so that one parse serves both.
    static std::optional<Meeting> decodeMeeting(std::string_view bytes, const std::filesystem::path& folder,
                                                const CalendarContext& calendar,
                                                std::optional<Meeting::Date>* storedStart = nullptr);
};

// A UUID as 36 upper-case hexadecimal characters with hyphens.
QString canonicalUuidText(const QUuid& id);
// A UUID from its 36-character text in either letter case; nothing for any other text.
std::optional<QUuid> uuidFromText(const QString& text);

}  // namespace tandro
