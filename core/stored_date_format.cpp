/*
 * Turns instants into fixed date and time texts and back, building the digits by hand so that no
 * locale takes part. Both directions go through a QDateTime in the caller's zone, so reading needs
 * the zone used in writing. Fractions of a second are lost on the way out.
 */
#include "core/stored_date_format.h"

#include <QDateTime>
#include <QRegularExpression>

#include "core/calendar_context.h"

namespace tandro::stored_date_format {

namespace {

QDateTime inZone(TimePoint instant, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(millisecondsSinceEpoch(instant), zone);
}

// The sign is set before the padded digits: -5 at width 4 gives "-0005", where padding the signed
// text would give "00-5". A number wider than `width` keeps all its digits.
QString number(int value, int width) {
    const QString digits = QString::number(value < 0 ? -value : value).rightJustified(width, u'0');
    return value < 0 ? u'-' + digits : digits;
}

QString dateOf(const QDate& day) {
    return number(day.year(), 4) + u'-' + number(day.month(), 2) + u'-' + number(day.day(), 2);
}

QString timeOf(const QTime& time) {
    return number(time.hour(), 2) + u':' + number(time.minute(), 2) + u':' + number(time.second(), 2);
}

}  // namespace

QString dateText(TimePoint instant, const QTimeZone& zone) {
    return dateOf(inZone(instant, zone).date());
}

QString timeText(TimePoint instant, const QTimeZone& zone) {
    return timeOf(inZone(instant, zone).time());
}

std::optional<TimePoint> parse(const QString& date, const QString& time, const QTimeZone& zone) {
    static const QRegularExpression datePattern(QStringLiteral("^([0-9]{4,})-([0-9]{2})-([0-9]{2})$"));
    static const QRegularExpression timePattern(QStringLiteral("^([0-9]{2}):([0-9]{2}):([0-9]{2})$"));
    const auto dateMatch = datePattern.match(date);
    const auto timeMatch = timePattern.match(time);
    if (!dateMatch.hasMatch() || !timeMatch.hasMatch()) return std::nullopt;
    // A year too long for an int converts to 0, which QDate refuses because it has no year 0.
    const QDate day(dateMatch.captured(1).toInt(), dateMatch.captured(2).toInt(), dateMatch.captured(3).toInt());
    const QTime clock(timeMatch.captured(1).toInt(), timeMatch.captured(2).toInt(), timeMatch.captured(3).toInt());
    // The patterns check only the shape: "2025-02-30" and "25:00:00" match them and are turned
    // away here.
    if (!day.isValid() || !clock.isValid()) return std::nullopt;
    const QDateTime result(day, clock, zone);
    if (!result.isValid()) return std::nullopt;
    // The clock counts nanoseconds in 64 bits, about 292 years either side of
    // 1970: a date outside that (2262 on, 1677 back) is no instant it can hold.
    constexpr qint64 kLimit = std::chrono::duration_cast<std::chrono::milliseconds>(TimePoint::duration::max()).count();
    const qint64 milliseconds = result.toMSecsSinceEpoch();
    // Compared while still in milliseconds, since the conversion to the clock's finer unit is what
    // would overflow.
    if (milliseconds > kLimit || milliseconds < -kLimit) return std::nullopt;
    return timePointFromMilliseconds(milliseconds);
}

QString internetDateTimeUTC(TimePoint instant) {
    const QDateTime utc = inZone(instant, QTimeZone::utc());
    return dateOf(utc.date()) + u'T' + timeOf(utc.time()) + u'Z';
}

}  // namespace tandro::stored_date_format
