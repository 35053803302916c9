/*
 * Checks two text helpers against tables: one guesses a language code from a text's script, the
 * other classifies single code points as punctuation or not.
 */
#include <gtest/gtest.h>

#include "platform/language/dominant_language.h"

namespace tandro {
namespace {

TEST(DominantLanguageTest, GuessesFromTheMostFrequentScript) {
    struct Case { const char* text; std::optional<std::string> expected; };
    // The mixed row has two Latin letters against seven Han characters, so it gives "zh". Han
    // together with kana counts as Japanese, and text without letters gives no language.
    for (const auto& c : std::vector<Case>{
             {"The quick brown fox", "en"},
             {"今天天气很好", "zh"},
             {"今日はいい天気ですね", "ja"},
             {"カタカナだけ", "ja"},
             {"안녕하세요 여러분", "ko"},
             {"สวัสดีครับ", "th"},
             {"ສະບາຍດີ", "lo"},
             {"မင်္ဂလာပါ", "my"},
             {"Привет, как дела?", "ru"},
             {"Καλημέρα", "el"},
             {"OK 你好世界朋友们", "zh"},
             {"1234 !?", std::nullopt},
             {"", std::nullopt}}) {
        EXPECT_EQ(dominantLanguage(c.text), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace tandro

#include "platform/language/punctuation.h"

namespace tandro {
namespace {

TEST(PunctuationTest, UsesTheUnicodePunctuationCategories) {
    for (char32_t c : {U'.', U',', U'!', U'?', U'-', U'(', U'"', U'\u3002', U'\uFF0C', U'\u00BF', U'\u2014', U'_'}) {
        EXPECT_TRUE(isPunctuation(c)) << static_cast<unsigned>(c);
    }
    // Currency and math signs are symbols in Unicode, not punctuation, although C's ispunct
    // accepts '$' and '+'.
    for (char32_t c : {U'a', U'1', U' ', U'$', U'+', U'\u65E5', U'\u20AC'}) {
        EXPECT_FALSE(isPunctuation(c)) << static_cast<unsigned>(c);
    }
}

}  // namespace
}  // namespace tandro
