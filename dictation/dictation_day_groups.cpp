/*
 * Sorts dictations into groups under the day text a caller-supplied function gives, and formats
 * the dates, times and counts shown with them. `DictationDateFormatters` derives its two patterns
 * once from a locale and converts each date to local time before applying them.
 */
#include "dictation/dictation_day_groups.h"

#include "core/short_time.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace tandro {

const DictationDateFormatters& DictationDateFormatters::shared() {
    // The system locale is read on the first call only.
    static const DictationDateFormatters formatters{QLocale::system()};
    return formatters;
}

DictationDateFormatters::DictationDateFormatters(const QLocale& locale)
    : locale_(locale), dayFormat_(mediumDateFormat(locale)), timeFormat_(shortTimePattern(locale)) {}

QString DictationDateFormatters::mediumDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Drop the weekday with the punctuation and space that tie it to the rest.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*|\\s*[,]?\\s*d{4}"));
    // "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy" here and "MMM d, yyyy" below. The second
    // alternative handles a weekday at the end, as in "yyyy MMMM d, dddd".
    format.remove(weekday);
    // Full month names become abbreviated ones.
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

QString DictationDateFormatters::dayText(const QDateTime& date) const {
    return locale_.toString(date.toLocalTime(), dayFormat_);
}

QString DictationDateFormatters::timeText(const QDateTime& date) const {
    return locale_.toString(date.toLocalTime(), timeFormat_);
}

std::vector<DictationDayGroup> groupDictationsByDay(const std::vector<DictationEntry>& entries,
                                                    const std::function<QString(const QDateTime&)>& dayText) {
    std::vector<DictationDayGroup> groups;
    std::unordered_map<QString, std::size_t> indexOfDay;
    for (const DictationEntry& entry : entries) {
        const QString day = dayText(entry.dateTime());
        // The map holds indices because `groups` may reallocate as it grows. For a new day the
        // size before the push is the index of the group about to be added, and entries of one day
        // share a group even when they are not adjacent.
        const auto [it, inserted] = indexOfDay.emplace(day, groups.size());
        if (inserted) groups.push_back({day, {}});
        groups[it->second].entries.push_back(entry);
    }
    // The day whose first (newest) entry is latest comes first.
    std::stable_sort(groups.begin(), groups.end(), [](const DictationDayGroup& a, const DictationDayGroup& b) {
        const double aDate = a.entries.empty() ? -std::numeric_limits<double>::infinity() : a.entries.front().date;
        const double bDate = b.entries.empty() ? -std::numeric_limits<double>::infinity() : b.entries.front().date;
        return aDate > bDate;
    });
    return groups;
}

QString dictationCountText(std::int64_t count) {
    return QStringLiteral("%1 dictation%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace tandro
