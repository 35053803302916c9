#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/bookmark.h"
#include "core/calendar_context.h"
#include "core/meeting_status.h"
#include "core/quick_note.h"

namespace tandro {

// The labels every newly made meeting carries.
inline constexpr char kDefaultTranscriptionModel[] = "whisper-small";
inline constexpr char kDefaultLLMModel[] = "phi3-mini";

// The record of one recorded meeting: a plain value. A change is made on a copy
// and handed to the meeting library, which replaces the entry with the same id.
//
// Two meetings are equal when their ids are equal, whatever else differs, so a
// changed copy still equals the value it was copied from.
struct Meeting {
    using Date = std::chrono::system_clock::time_point;

    QUuid id;
    QString title;
    Date date;                         // when the recording started
    std::int64_t durationSeconds = 0;  // whole seconds; 0 while recording
    QStringList attendees;
    QStringList tags;
    std::filesystem::path folderURL;   // the folder holding all files of the meeting
    MeetingStatus status = MeetingStatus::recording;
    QString transcriptionModel;
    QString llmModel;
    QList<Bookmark> bookmarks;         // never stored
    QList<QuickNote> quickNotes;
    // Why the meeting's processing failed, in words for the user; empty when nothing failed.
    QString failureReason;
    // While the chunk files of a finished merge are being removed: the names of
    // those whose audio is in the meeting's "audio.m4a" (on disk before the
    // first removal), that file's size in bytes and its fingerprint (see
    // fileFingerprint; empty in records of older versions, which know it by its
    // size alone). Stored, so that chunks a kill left behind are removed at the
    // next launch, only beside the file they went into; empty (and 0) otherwise.
    QStringList mergedChunks;
    std::int64_t mergedAudioBytes = 0;
    QString mergedAudioFingerprint;
    // What of the meeting's files could not be read (a folder that cannot be
    // opened, damaged metadata, a transcript kept aside), in words for the
    // user; empty when all is well. Worked out anew at each load, never stored.
    QString fileProblem;

    // "m:ss" below an hour, else "h:mm:ss" (hours are not wrapped at 24).
    QString formattedDuration() const;

    // The time of day (locale's short style) for a meeting of today, "Yesterday"
    // for one of yesterday, else the abbreviated weekday, month and day ("Tue Mar 4").
    QString formattedDate(const CalendarContext& calendar = CalendarContext::system()) const;

    friend bool operator==(const Meeting& a, const Meeting& b) { return a.id == b.id; }
};

inline size_t qHash(const Meeting& meeting, size_t seed = 0) noexcept {
    return qHash(meeting.id, seed);
}

}  // namespace tandro

template <>
struct std::hash<tandro::Meeting> {
    size_t operator()(const tandro::Meeting& meeting) const noexcept { return qHash(meeting.id); }
};
