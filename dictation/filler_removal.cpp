#include "dictation/filler_removal.h"

#include <QRegularExpression>
#include <QString>

#include <array>

namespace tandro {
namespace {

struct Rule {
    QRegularExpression pattern;
    QString replacement;
};

const std::array<Rule, 10>& rules() {
    constexpr auto unicode = QRegularExpression::UseUnicodePropertiesOption;
    constexpr auto caseless = QRegularExpression::CaseInsensitiveOption | unicode;
    static const std::array<Rule, 10> table{{
        // Hesitation words, each with a comma right after it and the white
        // space that follows.
        {QRegularExpression(R"(\buh-huh\b[,]?\s*)", caseless), {}},
        {QRegularExpression(R"(\buh+\b[,]?\s*)", caseless), {}},
        {QRegularExpression(R"(\bum+\b[,]?\s*)", caseless), {}},
        {QRegularExpression(R"(\bhmm+\b[,]?\s*)", caseless), {}},
        {QRegularExpression(R"(\bhm+\b[,]?\s*)", caseless), {}},
        {QRegularExpression(R"(\ber+\b[,]?\s*)", caseless), {}},
        {QRegularExpression(R"(\bah+\b[,]?\s*)", caseless), {}},
        // A word said twice or more in a row keeps its first occurrence.
        {QRegularExpression(R"(\b(\w+)(\s+\1)+\b)", caseless), QStringLiteral("\\1")},
        // A word cut off with a hyphen.
        {QRegularExpression(R"(\b\w+-\s+)", unicode), {}},
        // Runs of spaces (only the space character).
        {QRegularExpression(QStringLiteral("  +"), unicode), QStringLiteral(" ")},
    }};
    return table;
}

}  // namespace

std::string removeFillers(const std::string& text) {
    if (text.empty()) return text;
    QString result = QString::fromStdString(text);
    for (const Rule& rule : rules()) {
        if (!rule.pattern.isValid()) continue;
        result.replace(rule.pattern, rule.replacement);
    }
    return result.trimmed().toStdString();
}

}  // namespace tandro
