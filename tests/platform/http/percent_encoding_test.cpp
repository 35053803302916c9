/*
 * Runs percentEncode over a table of texts, each with its own set of characters to leave as they
 * are.
 */
#include "platform/http/percent_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace tandro {
namespace {

TEST(PercentEncodingTest, KeepsLettersDigitsAndTheGivenCharactersOnly) {
    struct Case {
        std::string text, kept, expected;
    };
    // The explicit length 8 keeps the bytes after the NUL, where a plain literal would end at
    // "nul".
    const Case cases[] = {
        {"", "-._~/", ""},
        {"openai/whisper-small.en", "-._~/", "openai/whisper-small.en"},
        {"a b/c+d.json", "-._~/", "a%20b/c%2Bd.json"},
        {"models/*.json", "-._", "models%2F%2A.json"},
        {"~home", "-._", "%7Ehome"},
        {"caf\xC3\xA9 100%", "", "caf%C3%A9%20100%25"},
        {std::string("nul\0byte", 8), "", "nul%00byte"},
    };
    for (const Case& c : cases) EXPECT_EQ(percentEncode(c.text, c.kept), c.expected) << c.text;
}

}  // namespace
}  // namespace tandro
