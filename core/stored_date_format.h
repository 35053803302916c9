#pragma once

#include <QString>
#include <QTimeZone>

#include <chrono>
#include <optional>

namespace tandro {

// The date and time texts stored in meeting files. They are written and read
// with fixed patterns, ASCII digits and the Gregorian calendar, independent of
// the user's locale and calendar settings, so that a change of those settings
// never makes stored files unreadable. Only the time zone is the user's.
namespace stored_date_format {

using TimePoint = std::chrono::system_clock::time_point;

// "yyyy-MM-dd" of the day on which `instant` falls in `zone`.
QString dateText(TimePoint instant, const QTimeZone& zone);
// "HH:mm:ss" (24-hour clock) of `instant` in `zone`.
QString timeText(TimePoint instant, const QTimeZone& zone);
// The instant of `date` ("yyyy-MM-dd") at `time` ("HH:mm:ss") in `zone`;
// nothing when either text does not have its pattern, names no real date or
// time, or names an instant outside the range of `TimePoint`.
std::optional<TimePoint> parse(const QString& date, const QString& time, const QTimeZone& zone);
// ISO 8601 internet date-time in UTC with whole seconds: "2025-03-04T09:15:00Z"
// (also the time stamps of usage events and crash reports).
QString internetDateTimeUTC(TimePoint instant);

}  // namespace stored_date_format
}  // namespace tandro
