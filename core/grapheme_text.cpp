/*
 * Counts and cuts text by walking Qt's grapheme boundaries, and trims blanks one UTF-16 unit at a
 * time from both ends.
 */
#include "core/grapheme_text.h"

#include <QTextBoundaryFinder>

namespace tandro {

int GraphemeText::count(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int graphemes = 0;
    while (finder.toNextBoundary() != -1) ++graphemes;
    return graphemes;
}

QString GraphemeText::prefix(const QString& text, int limit) {
    if (limit <= 0) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int graphemes = 0;
    qsizetype end = 0;
    while (graphemes < limit) {
        const qsizetype next = finder.toNextBoundary();
        // Fewer than `limit` characters: the boundaries ran out, so the whole text fits.
        if (next == -1) return text;
        end = next;
        ++graphemes;
    }
    return text.left(end);
}

QString GraphemeText::trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // The tab is tested by itself because Unicode classes it as a control character, not as a
    // space separator.
    auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

}  // namespace tandro
