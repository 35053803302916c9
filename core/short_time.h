#pragma once

#include <QLocale>
#include <QString>
#include <QTime>

namespace tandro {

// A time of day as hours and minutes in the locale's short style ("1:46 PM",
// "13:46"). Some locales, the C/POSIX one among them, put seconds in their
// short style; those are left out, so meeting times never read "13:46:45".
QString shortTimeText(const QLocale& locale, const QTime& time);

// The locale's short time pattern without its seconds part.
QString shortTimePattern(const QLocale& locale);

}  // namespace tandro
