#include "core/short_time.h"

#include <QRegularExpression>

namespace tandro {

QString shortTimePattern(const QLocale& locale) {
    QString pattern = locale.timeFormat(QLocale::ShortFormat);
    // The seconds with the separator before them (":ss", ".s"); quoted text is
    // left alone, as no locale quotes an "s".
    static const QRegularExpression seconds(QStringLiteral("[:.,]?\\s?s{1,2}(?![a-zA-Z])"));
    pattern.remove(seconds);
    return pattern.trimmed();
}

QString shortTimeText(const QLocale& locale, const QTime& time) {
    return locale.toString(time, shortTimePattern(locale));
}

}  // namespace tandro
