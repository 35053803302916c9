/*
 * Turns a meeting's stored length and start into the short texts shown to the user, computed
 * afresh on each call.
 */
#include "core/meeting.h"

#include "core/short_time.h"

#include <QTime>

namespace tandro {

QString Meeting::formattedDuration() const {
    // A negative length can only come from a damaged metadata file; show it as nothing recorded.
    const std::int64_t total = durationSeconds < 0 ? 0 : durationSeconds;
    // 3725 seconds give 1, 2 and 5, shown as "1:02:05"; 65 seconds give "1:05".
    const std::int64_t hours = total / 3600;
    const std::int64_t minutes = (total % 3600) / 60;
    const std::int64_t seconds = total % 60;
    const auto twoDigits = [](std::int64_t value) { return QString::number(value).rightJustified(2, u'0'); };
    if (total < 3600) return QString::number(minutes) + u':' + twoDigits(seconds);
    return QString::number(hours) + u':' + twoDigits(minutes) + u':' + twoDigits(seconds);
}

QString Meeting::formattedDate(const CalendarContext& context) const {
    // One snapshot serves the meeting's day, today and the locale, so all three rest on the same
    // calendar settings.
    const CalendarContext calendar = context.snapshot();
    const QDateTime when = calendar.dateTime(date);
    const QDate today = calendar.day(calendar.now());
    const QLocale locale = calendar.locale();
    if (when.date() == today) return shortTimeText(locale, when.time());
    if (when.date() == today.addDays(-1)) return QStringLiteral("Yesterday");
    // Dates after today also end up here.
    return locale.toString(when.date(), QStringLiteral("ddd MMM d"));
}

}  // namespace tandro
