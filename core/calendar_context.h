#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <chrono>
#include <functional>
#include <optional>

namespace tandro {

// The clock, locale and time zone that date texts and day boundaries are worked
// out with. `system()` follows the user's settings at each use; tests build one
// with a fixed clock, locale and zone.
class CalendarContext {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Clock = std::function<TimePoint()>;

    // The system clock, the application's current locale and the system time zone,
    // read afresh on every call.
    static CalendarContext system();

    CalendarContext(Clock clock, QLocale locale, QTimeZone timeZone);

    // This context with the current locale and time zone read once and kept:
    // for work that converts many dates at a time.
    CalendarContext snapshot() const;

    TimePoint now() const;
    QLocale locale() const;
    QTimeZone timeZone() const;

    // `instant` as a date-time in this context's time zone (millisecond precision).
    QDateTime dateTime(TimePoint instant) const;
    // The calendar day (Gregorian) on which `instant` falls in this context's zone.
    QDate day(TimePoint instant) const;

    // Complete calendar days from `from` to `to`: negative when `to` is earlier.
    // A day counts only once the same wall-clock time is reached on the later day.
    qint64 wholeDaysBetween(TimePoint from, TimePoint to) const;

private:
    CalendarContext() = default;

    Clock clock_;
    std::optional<QLocale> locale_;
    std::optional<QTimeZone> timeZone_;
};

// Conversions between the standard clock's instants and Qt's milliseconds since 1970.
qint64 millisecondsSinceEpoch(CalendarContext::TimePoint instant);
CalendarContext::TimePoint timePointFromMilliseconds(qint64 milliseconds);

}  // namespace tandro
