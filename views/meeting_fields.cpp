/*
 * Converts meeting values into the texts the views show, and edited text back into values. The
 * functions keep no state: results depend on the arguments, with dates formatted through the
 * calendar context's locale. List fields go out through `joinList` and come back through
 * `splitList`, while the row helpers shorten lists or match meetings by id.
 */
#include "views/meeting_fields.h"

#include "core/short_time.h"

#include "views/text_trim.h"

namespace tandro::meeting_fields {

// Not fully reversible: an item that itself holds a comma, such as "Lee, Ann", comes back from
// `splitList` as two items.
QString joinList(const QStringList& items) {
    return items.join(QStringLiteral(", "));
}

QStringList splitList(const QString& text) {
    QStringList items;
    // For example " a, ,b," gives the pieces " a", " ", "b" and "", of which "a" and "b" remain.
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QString item = trimHorizontalSpace(piece);
        if (!item.isEmpty()) items.append(item);
    }
    return items;
}

bool canSaveTitle(const QString& title) {
    return !trimHorizontalSpace(title).isEmpty();
}

QString savedTitle(const QString& edited, const QString& previous) {
    const QString trimmed = edited.trimmed();
    return trimmed.isEmpty() ? previous : trimmed;
}

QString mediumDateTime(Meeting::Date date, const CalendarContext& calendar) {
    const QLocale locale = calendar.locale();
    const QDateTime when = calendar.dateTime(date);
    // The locale's long date without the weekday and with abbreviated month
    // names is its medium form ("MMMM d, yyyy" -> "MMM d, yyyy").
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Longest spelling first: removing the bare "dddd" from "dddd, MMMM d, yyyy" would leave a
    // leading comma. The loop stops at the first match.
    for (const QString& weekday : {QStringLiteral("dddd, "), QStringLiteral("dddd "), QStringLiteral("dddd")}) {
        if (format.contains(weekday)) {
            format.remove(weekday);
            break;
        }
    }
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Trimming the format matters where the weekday stood last and left a space behind.
    return locale.toString(when.date(), format.trimmed()) + QStringLiteral(", ") +
           shortTimeText(locale, when.time());
}

QList<DetailValue> recordingDetails(const Meeting& meeting, const CalendarContext& calendar) {
    const QString duration =
        meeting.durationSeconds < 1 ? QStringLiteral("\u2014") : meeting.formattedDuration();
    std::filesystem::path folderPath = meeting.folderURL;
    // "/a/b/" has an empty filename; its parent path is "/a/b", which yields "b".
    if (folderPath.filename().empty()) folderPath = folderPath.parent_path();  // written with a trailing "/"
    const QString folder = QString::fromStdString(folderPath.filename().string());
    // Without braces the id starts with its group of eight hex digits, so "3f2a9c10-..." becomes
    // "3F2A9C10".
    const QString id = meeting.id.toString(QUuid::WithoutBraces).toUpper().left(8);
    return {
        {QStringLiteral("Date"), mediumDateTime(meeting.date, calendar)},
        {QStringLiteral("Duration"), duration},
        {QStringLiteral("Transcription model"), meeting.transcriptionModel},
        {QStringLiteral("AI model"), meeting.llmModel},
        {QStringLiteral("Folder"), folder},
        {QStringLiteral("ID"), id},
    };
}

bool usesMonospacedValue(const QString& value) {
    return value.size() >= 21;
}

// `mid` tolerates shorter lists: one attendee is shown alone, and an empty list gives an empty
// text.
QString rowAttendees(const QStringList& attendees) {
    return attendees.mid(0, 2).join(QStringLiteral(", "));
}

QStringList rowTags(const QStringList& tags) {
    return tags.mid(0, 3);
}

bool isRowSelected(const Meeting& meeting, const std::optional<Meeting>& selected) {
    return selected && selected->id == meeting.id;
}

// The library's copy wins because the row's own value may be older; the row's status serves only
// when the id is not listed.
MeetingStatus rowStatus(const Meeting& meeting, const QList<Meeting>& libraryMeetings) {
    for (const Meeting& listed : libraryMeetings) {
        if (listed.id == meeting.id) return listed.status;
    }
    return meeting.status;
}

}  // namespace tandro::meeting_fields
