#pragma once

#include <QString>

namespace tandro {

// Counting and cutting text by the characters the user sees (extended grapheme
// clusters), so an emoji or an accented letter counts once and is never split.
class GraphemeText {
public:
    GraphemeText() = delete;

    static int count(const QString& text);
    // The first `limit` characters of `text` (the whole text when shorter).
    static QString prefix(const QString& text, int limit);
    // Spaces (any Unicode space separator) and tabs trimmed from both ends; line
    // breaks are kept.
    static QString trimSpacesAndTabs(const QString& text);
};

}  // namespace tandro
