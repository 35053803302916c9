#pragma once

#include "core/calendar_context.h"
#include "core/meeting.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tandro {

// The texts and rules the meeting header, the metadata tab and the meeting row
// share: list fields edited as one line, title rules, detail values and the
// row's shortened lists. Pure functions.
namespace meeting_fields {

// A list shown as one line: items joined with ", ".
QString joinList(const QStringList& items);
// One line read back as a list: split at every comma, each piece trimmed of
// spaces and tabs, empty pieces dropped; order and duplicates kept.
QStringList splitList(const QString& text);

// The rename form may save when the title is not empty after trimming spaces and tabs.
bool canSaveTitle(const QString& title);

// The title a metadata save stores: `edited` trimmed of white space and line
// breaks; a blank text keeps `previous`, since a meeting without a title cannot
// be told apart in the list.
QString savedTitle(const QString& edited, const QString& previous);

// The meeting's start in the locale's medium date and short time ("Mar 4, 2026, 2:05 PM").
QString mediumDateTime(Meeting::Date date, const CalendarContext& calendar = CalendarContext::system());

// One read-only line of the metadata tab's recording details.
struct DetailValue {
    QString label;
    QString value;
    friend bool operator==(const DetailValue&, const DetailValue&) = default;
};

// "Date", "Duration" ("—" below one second), "Transcription model", "AI model",
// "Folder" (the folder's name) and "ID" (the id's first group, upper case).
QList<DetailValue> recordingDetails(const Meeting& meeting,
                                    const CalendarContext& calendar = CalendarContext::system());
// Values of 21 characters or more are set in the monospaced design.
bool usesMonospacedValue(const QString& value);

// The meeting row's attendees: the first two joined with ", ".
QString rowAttendees(const QStringList& attendees);
// The meeting row's tags: the first three.
QStringList rowTags(const QStringList& tags);
// Whether the row of `meeting` is the library's selected one.
bool isRowSelected(const Meeting& meeting, const std::optional<Meeting>& selected);
// The status the row shows: the library's copy of the meeting, else its own.
MeetingStatus rowStatus(const Meeting& meeting, const QList<Meeting>& libraryMeetings);

}  // namespace meeting_fields
}  // namespace tandro
