#pragma once

#include <QString>

namespace tandro {

// Whether `c` is horizontal white space: a tab or a Unicode space separator.
// Line breaks, carriage returns included, are not.
bool isHorizontalSpace(QChar c);

// `text` without horizontal white space at either end; line breaks stay.
QString trimHorizontalSpace(const QString& text);

// `text` with every "\r\n" pair and every lone "\r" turned into "\n", so files
// saved with Windows or old Mac line ends read like the files the app writes.
QString normalizeLineEnds(QString text);

}  // namespace tandro
