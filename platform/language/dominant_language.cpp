/*
 * Counts the letters of a text by script and answers the language code with the highest count.
 * Each code point is looked up in a table of Unicode ranges, and those outside it, such as digits
 * and spaces, are not counted. The labels for kana and Han are folded into one language before the
 * winner is chosen, so neither reaches the caller.
 */
#include "platform/language/dominant_language.h"

#include <array>
#include <map>

#include "platform/tokenizer/utf8.h"

namespace tandro {

namespace {

struct ScriptRange {
    char32_t first;
    char32_t last;
    const char* language;
};

// Blocks of letters of each script, with the language a script-based guess assigns.
// "kana" and "han" are resolved together (Japanese writes both).
constexpr std::array<ScriptRange, 40> kRanges{{
    {0x0041, 0x005A, "en"}, {0x0061, 0x007A, "en"}, {0x00C0, 0x024F, "en"}, {0x1E00, 0x1EFF, "en"},
    {0x0370, 0x03FF, "el"}, {0x1F00, 0x1FFF, "el"},
    {0x0400, 0x052F, "ru"},
    {0x0530, 0x058F, "hy"},
    {0x0590, 0x05FF, "he"},
    {0x0600, 0x06FF, "ar"}, {0x0750, 0x077F, "ar"}, {0xFB50, 0xFDFF, "ar"}, {0xFE70, 0xFEFF, "ar"},
    {0x0900, 0x097F, "hi"},
    {0x0980, 0x09FF, "bn"},
    {0x0A00, 0x0A7F, "pa"},
    {0x0A80, 0x0AFF, "gu"},
    {0x0B80, 0x0BFF, "ta"},
    {0x0C00, 0x0C7F, "te"},
    {0x0C80, 0x0CFF, "kn"},
    {0x0D00, 0x0D7F, "ml"},
    {0x0D80, 0x0DFF, "si"},
    {0x0E00, 0x0E7F, "th"},
    {0x0E80, 0x0EFF, "lo"},
    {0x0F00, 0x0FFF, "bo"},
    {0x1000, 0x109F, "my"},
    {0x10A0, 0x10FF, "ka"},
    {0x1100, 0x11FF, "ko"}, {0x3130, 0x318F, "ko"}, {0xAC00, 0xD7AF, "ko"},
    {0x1200, 0x139F, "am"},
    {0x1780, 0x17FF, "km"},
    {0x3040, 0x309F, "kana"}, {0x30A0, 0x30FF, "kana"}, {0x31F0, 0x31FF, "kana"}, {0xFF66, 0xFF9F, "kana"},
    {0x3400, 0x4DBF, "han"}, {0x4E00, 0x9FFF, "han"}, {0xF900, 0xFAFF, "han"}, {0x20000, 0x2FA1F, "han"},
}};

const char* scriptLanguage(char32_t cp) {
    // Both ends of a range are inclusive, and no two ranges overlap, so their order does not
    // affect the answer.
    for (const auto& range : kRanges) {
        if (cp >= range.first && cp <= range.last) return range.language;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> dominantLanguage(std::string_view text) {
    std::map<std::string, std::size_t> counts;
    for (char32_t cp : utf8::codePoints(text)) {
        if (const char* language = scriptLanguage(cp)) ++counts[language];
    }
    if (counts.empty()) return std::nullopt;
    const std::size_t kana = counts.count("kana") ? counts["kana"] : 0;
    const std::size_t han = counts.count("han") ? counts["han"] : 0;
    counts.erase("kana");
    counts.erase("han");
    if (kana > 0) {
        // A single kana turns all Han into Japanese: 3 kana and 5 Han give "ja" 8, which beats 7
        // Latin letters.
        counts["ja"] += kana + han;
    } else if (han > 0) {
        counts["zh"] += han;
    }
    std::string best;
    std::size_t bestCount = 0;
    for (const auto& [language, count] : counts) {
        // The map iterates in code order and the comparison is strict, so a tie goes to the
        // alphabetically first code: 4 "en" and 4 "ru" answer "en".
        if (count > bestCount) {
            best = language;
            bestCount = count;
        }
    }
    return best;
}

}  // namespace tandro
