#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <QTimeZone>

#include <memory>

#include "core/calendar_context.h"
#include "tests/core/qt_printers.h"

namespace tandro::test {

// The zone the core tests work in: it has daylight-saving changes, so day
// boundaries there are not all 24 hours apart.
inline QTimeZone berlin() {
    return QTimeZone("Europe/Berlin");
}

// An instant given as wall-clock time in Berlin.
inline CalendarContext::TimePoint berlinTime(int year, int month, int day, int hour, int minute, int second = 0) {
    return timePointFromMilliseconds(
        QDateTime(QDate(year, month, day), QTime(hour, minute, second), berlin()).toMSecsSinceEpoch());
}

// A clock that stands still at `*now` until the test moves it.
struct FixedCalendar {
    std::shared_ptr<CalendarContext::TimePoint> now;
    CalendarContext context;

    explicit FixedCalendar(CalendarContext::TimePoint start, QLocale locale = QLocale(QLocale::English,
                                                                                     QLocale::UnitedStates))
        : now(std::make_shared<CalendarContext::TimePoint>(start)),
          context([clock = now] { return *clock; }, std::move(locale), berlin()) {}
};

}  // namespace tandro::test
