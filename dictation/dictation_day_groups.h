#pragma once

#include "dictation/dictation_entry.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace tandro {

// The date texts of the dictation history: the day of an entry in the medium
// date style ("Dec 10, 2026") and its time in the short time style ("3:45 PM"),
// in one locale and the local time zone. The application's formatters are made
// once, for the user's locale, and shared.
class DictationDateFormatters {
public:
    static const DictationDateFormatters& shared();

    explicit DictationDateFormatters(const QLocale& locale);

    QString dayText(const QDateTime& date) const;
    QString timeText(const QDateTime& date) const;

    // The locale's medium date pattern: its long pattern without the weekday
    // and with abbreviated month names.
    static QString mediumDateFormat(const QLocale& locale);

private:
    QLocale locale_;
    QString dayFormat_;
    QString timeFormat_;
};

// One day of the history: its label and its entries, newest first.
struct DictationDayGroup {
    QString day;
    std::vector<DictationEntry> entries;
};

// Groups the entries (newest first) by their day label, keeping the order of the
// entries within a day, and puts the day with the latest entry first.
std::vector<DictationDayGroup> groupDictationsByDay(const std::vector<DictationEntry>& entries,
                                                    const std::function<QString(const QDateTime&)>& dayText);

// "0 dictations", "1 dictation", "2 dictations", ...
QString dictationCountText(std::int64_t count);

}  // namespace tandro
