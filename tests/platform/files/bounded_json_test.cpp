#include "platform/files/bounded_json.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace tandro {
namespace {

std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nestedObjects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

struct Case {
    const char* name;
    std::string text;
    std::size_t maxBytes;
    bool accepted;
    const char* reason;  // part of the refusal's message
};

// A text is taken as long as it keeps within both limits, and refused with a
// message that names the cause (not the text) as soon as it does not. The deep
// cases would overflow the stack when parsed, copied or written without them.
TEST(BoundedJsonTest, RefusesTextsBeyondTheLimitsAndNamesWhy) {
    const Case cases[] = {
        {"object", R"({"a": [1, 2, {"b": null}]})", 1024, true, ""},
        {"arrays at the limit", nestedArrays(kMaxJsonDepth), 1 << 20, true, ""},
        {"arrays one past the limit", nestedArrays(kMaxJsonDepth + 1), 1 << 20, false, "nested more than 64"},
        {"objects at the limit", nestedObjects(kMaxJsonDepth), 1 << 20, true, ""},
        {"objects 100,000 deep", nestedObjects(100'000), 1 << 20, false, "nested more than 64"},
        {"arrays 100,000 deep, unclosed", std::string(100'000, '['), 1 << 20, false, "nested more than 64"},
        {"one byte past the cap", R"({"a":"12345"})", 12, false, "13 bytes long"},
        {"at the cap", R"({"a":"1234"})", 12, true, ""},
        {"not JSON", "{\"a\": 1,}", 1024, false, "not valid JSON"},
        {"empty", "", 1024, false, "not valid JSON"},
        // Brackets in strings, also after escaped quotes and backslashes, are text.
        {"brackets inside strings", R"({"a":"\\\"[[[[)" + std::string(200, '[') + R"(\\", "b": ["{{\"}"]})", 1024, true,
         ""},
        {"a string that ends in an escaped backslash", R"(["\\", [[]]])", 1024, true, ""},
        // The parser ends the text at a zero byte outside strings: what follows is not read.
        {"deep after a zero byte", std::string("[1]\0", 4) + nestedArrays(100), 1024, true, ""},
        {"stray closing brackets", "]]]" + nestedArrays(2), 1024, false, "not valid JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.accepted) {
            EXPECT_NO_THROW((void)parseBoundedJson(c.text, c.maxBytes));
            EXPECT_FALSE(parseBoundedJsonOrDiscarded(c.text, c.maxBytes).is_discarded());
            continue;
        }
        try {
            (void)parseBoundedJson(c.text, c.maxBytes);
            ADD_FAILURE() << "accepted";
        } catch (const BoundedJsonError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
            EXPECT_LT(message.size(), 200u) << "the message carries the text";
        }
        EXPECT_TRUE(parseBoundedJsonOrDiscarded(c.text, c.maxBytes).is_discarded());
    }
}

// One token of a damaged file can be the whole rest of it (a string never
// closed, a number a megabyte long): the refusal quotes only its start, so a
// dialog or log line that carries the text stays a few lines long.
TEST(BoundedJsonTest, TheRefusalOfAMegabyteTokenQuotesAShortExcerpt) {
    const std::string megabyte(1 << 20, '7');
    const struct {
        const char* name;
        std::string text;
        const char* quoted;  // the start of the token as the refusal quotes it
    } cases[] = {
        {"unterminated string", R"({"onboardingComplete": true, "key": ")" + megabyte, "\"7777"},
        {"string with a control character at its end", "[\"" + megabyte + "\n\"]", "\"7777"},
        {"number followed by a letter", "[" + megabyte + "x]", "7777"},
        {"string with a byte that is no UTF-8 at its end", "[\"" + megabyte + "\xff\"]", "\"7777"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)parseBoundedJson(c.text, 4 << 20);
            ADD_FAILURE() << "accepted";
        } catch (const BoundedJsonError& error) {
            const std::string message = error.what();
            EXPECT_LE(message.size(), 400u) << message.substr(0, 400);
            EXPECT_NE(message.find("not valid JSON"), std::string::npos) << message;
            EXPECT_NE(message.find(std::string("'") + c.quoted), std::string::npos) << message;
        }
    }
}

TEST(BoundedJsonTest, ReadsAFileWithinItsCapAndRefusesALongerOneWithoutReadingIt) {
    test::TempDir dir;
    test::writeFile(dir / "small.json", R"({"key": "value"})");
    EXPECT_EQ(readBoundedJsonFile(dir / "small.json", 64).at("key"), "value");

    test::writeFile(dir / "long.json", "[" + std::string(10'000, ' ') + "]");
    EXPECT_EQ(readFileUpTo(dir / "long.json", 100).size(), 101u);
    EXPECT_THROW((void)readBoundedJsonFile(dir / "long.json", 100), BoundedJsonError);

    EXPECT_THROW((void)readBoundedJsonFile(dir / "missing.json", 100), std::system_error);
}

}  // namespace
}  // namespace tandro
