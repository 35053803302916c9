/*
 * Turns instants into local date-times and calendar days, using a clock, locale and time zone that
 * are each either fixed or looked up when asked for. The day functions all go through dateTime,
 * which fetches the zone on each call.
 */
#include "core/calendar_context.h"

namespace tandro {

qint64 millisecondsSinceEpoch(CalendarContext::TimePoint instant) {
    // Rounding down, not towards zero, keeps instants before 1970 in order: half a millisecond
    // before the epoch gives -1, not 0.
    return std::chrono::floor<std::chrono::milliseconds>(instant.time_since_epoch()).count();
}

CalendarContext::TimePoint timePointFromMilliseconds(qint64 milliseconds) {
    return CalendarContext::TimePoint(
        std::chrono::duration_cast<CalendarContext::TimePoint::duration>(std::chrono::milliseconds(milliseconds)));
}

CalendarContext CalendarContext::system() {
    return CalendarContext();
}

CalendarContext::CalendarContext(Clock clock, QLocale locale, QTimeZone timeZone)
    : clock_(std::move(clock)), locale_(std::move(locale)), timeZone_(std::move(timeZone)) {}

CalendarContext CalendarContext::snapshot() const {
    // The clock itself is copied, not its reading, so time still moves on in a snapshot.
    return CalendarContext(clock_, locale(), timeZone());
}

CalendarContext::TimePoint CalendarContext::now() const {
    return clock_ ? clock_() : std::chrono::system_clock::now();
}

QLocale CalendarContext::locale() const {
    return locale_ ? *locale_ : QLocale();
}

QTimeZone CalendarContext::timeZone() const {
    return timeZone_ ? *timeZone_ : QTimeZone::systemTimeZone();
}

QDateTime CalendarContext::dateTime(TimePoint instant) const {
    return QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch(instant), timeZone());
}

QDate CalendarContext::day(TimePoint instant) const {
    return dateTime(instant).date();
}

qint64 CalendarContext::wholeDaysBetween(TimePoint from, TimePoint to) const {
    const QDateTime start = dateTime(from);
    const QDateTime end = dateTime(to);
    // Monday 18:00 to Wednesday 09:00 starts as 2; two days on is Wednesday 18:00, past the end,
    // so the result is 1.
    qint64 days = start.date().daysTo(end.date());
    // Adding calendar days keeps the wall-clock time (across daylight-saving
    // changes too); a day is complete only when that time has been reached.
    const QDateTime reached = start.addDays(days);
    if (days > 0 && reached > end) --days;
    if (days < 0 && reached < end) ++days;
    return days;
}

}  // namespace tandro
