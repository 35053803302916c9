/*
 * Small text helpers for trimming within a line and for bringing line ends to one form.
 */
#include "views/text_trim.h"

namespace tandro {

bool isHorizontalSpace(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimHorizontalSpace(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text.at(begin))) ++begin;
    while (end > begin && isHorizontalSpace(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

QString normalizeLineEnds(QString text) {
    if (!text.contains(QLatin1Char('\r'))) return text;
    // Pairs go first: replacing lone "\r" first would turn "\r\n" into two line breaks, which
    // reads as a blank line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

}  // namespace tandro
