#include "core/short_time.h"

#include "core/calendar_context.h"
#include "core/meeting.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace tandro {
namespace {

// Meeting times read as hours and minutes in every locale, the C/POSIX one
// (whose short style carries seconds) included.
TEST(ShortTimeTest, NoSecondsWhateverTheLocale) {
    const QTime time(13, 46, 45);
    const struct {
        QLocale locale;
        const char* shown;
    } cases[] = {
        {QLocale::c(), "13:46"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "1:46\u202fPM"},
        {QLocale(QLocale::German, QLocale::Germany), "13:46"},
        {QLocale(QLocale::Finnish, QLocale::Finland), "13.46"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        const QString shown = shortTimeText(c.locale, time);
        // Some Qt versions write a plain blank before "PM"; compare without it.
        QString expected = QString::fromUtf8(c.shown);
        EXPECT_EQ(QString(shown).replace(QChar(0x202F), u' '), expected.replace(QChar(0x202F), u' '));
        EXPECT_FALSE(shown.contains(QStringLiteral("45")));
    }

    // A meeting of today under the C locale: "13:46", not "13:46:45".
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'765'547'205LL));  // 13:46:45 UTC
    const CalendarContext calendar([now] { return now; }, QLocale::c(), QTimeZone::utc());
    Meeting meeting;
    meeting.date = now;
    EXPECT_EQ(meeting.formattedDate(calendar), QStringLiteral("13:46"));
}

}  // namespace
}  // namespace tandro
