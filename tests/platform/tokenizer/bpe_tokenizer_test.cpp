#include <gtest/gtest.h>

#include <thread>

#include "platform/tokenizer/bpe_tokenizer.h"
#include "platform/tokenizer/utf8.h"
#include "tests/platform/tokenizer/tokenizer_fixture.h"
#include "tests/support/temp_dir.h"

namespace tandro {
namespace {

using test::byteLevelCharacter;

std::shared_ptr<const BpeTokenizer> smallTokenizer() {
    const std::string G = byteLevelCharacter(' ');
    return BpeTokenizer::fromJson(test::makeTokenizerJson(
        {{"h", "e"}, {"l", "l"}, {"he", "ll"}, {"hell", "o"}, {G, "w"}, {G + "w", "o"}, {G + "wo", "r"},
         {"l", "d"}, {G + "wor", "ld"}},
        {{"<|endoftext|>", 50257}, {"<|startoftranscript|>", 50258}, {"<|en|>", 50259}}));
}

TEST(BpeTokenizerTest, MergesByRankAndSplitsOnAddedTokens) {
    auto tokenizer = smallTokenizer();
    const int hello = *tokenizer->tokenToId("hello");
    const int world = *tokenizer->tokenToId(byteLevelCharacter(' ') + "world");
    EXPECT_EQ(tokenizer->encode("hello world"), (std::vector<int>{hello, world}));
    EXPECT_EQ(tokenizer->encode("<|startoftranscript|><|en|>hello<|endoftext|>"),
              (std::vector<int>{50258, 50259, hello, 50257}));
    // Unmerged text falls back to single bytes.
    EXPECT_EQ(tokenizer->encode("hi!"), (std::vector<int>{'h', 'i', '!'}));
    EXPECT_EQ(tokenizer->idToToken(hello), "hello");
    EXPECT_EQ(tokenizer->tokenToId("<|nospeech|>"), std::nullopt);
    EXPECT_EQ(tokenizer->idToToken(99999), std::nullopt);
}

TEST(BpeTokenizerTest, RoundTripsAsciiAndMultiByteText) {
    auto tokenizer = smallTokenizer();
    for (const std::string text : {"hello world", "  two  spaces\nand a line", "don't stop, 42 times!",
                                   "Grüße aus Köln", "日本語のテキスト", "emoji 🎉 ok", "<|en|> hello<|endoftext|>"}) {
        EXPECT_EQ(tokenizer->decode(tokenizer->encode(text)), text) << text;
    }
}

TEST(BpeTokenizerTest, DecodesPartialCharactersAsReplacement) {
    auto tokenizer = smallTokenizer();
    auto ids = tokenizer->encode("é");  // two single-byte tokens
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(tokenizer->decode({ids[0]}), "\xEF\xBF\xBD");
    EXPECT_EQ(tokenizer->decode({ids[0], ids[1]}), "é");
    EXPECT_EQ(tokenizer->decode({50257, ids[0], ids[1]}, true), "é");
}

TEST(BpeTokenizerTest, SplitsLikeTheGpt2Pattern) {
    // The pieces are visible through the token ids of an empty-merge tokenizer: pieces are
    // never merged across, so a merge only applies within one piece.
    const std::string G = byteLevelCharacter(' ');
    auto tokenizer = BpeTokenizer::fromJson(test::makeTokenizerJson({{G, G}, {G, "a"}, {"'", "s"}}, {}));
    const int spaceSpace = *tokenizer->tokenToId(G + G);
    const int spaceA = *tokenizer->tokenToId(G + "a");
    const int apostropheS = *tokenizer->tokenToId("'s");
    // "   a": the last space goes with the word, the two before it stay together.
    EXPECT_EQ(tokenizer->encode("   a"), (std::vector<int>{spaceSpace, spaceA}));
    EXPECT_EQ(tokenizer->encode("it's"), (std::vector<int>{'i', 't', apostropheS}));
    // Trailing white space stays one piece.
    EXPECT_EQ(tokenizer->encode("a  "), (std::vector<int>{'a', spaceSpace}));
}

TEST(BpeTokenizerTest, LoadsFilesAndRejectsBadOnes) {
    tandro::test::TempDir dir;
    tandro::test::writeFile(dir / "tokenizer.json", test::makeTokenizerJson({}, {}).dump());
    tandro::test::writeFile(dir / "broken.json", "{ not json");
    tandro::test::writeFile(dir / "other.json", R"({"model": {"type": "WordPiece", "vocab": {}}})");
    EXPECT_EQ(BpeTokenizer::fromFile(dir / "tokenizer.json")->vocabularySize(), 256u);
    EXPECT_THROW(BpeTokenizer::fromFile(dir / "missing.json"), TokenizerError);
    EXPECT_THROW(BpeTokenizer::fromFile(dir / "broken.json"), TokenizerError);
    EXPECT_THROW(BpeTokenizer::fromFile(dir / "other.json"), TokenizerError);
}

// A file that is there but cannot be read is not reported as missing: the message keeps the
// system's reason.
TEST(BpeTokenizerTest, NamesWhyAFileCannotBeRead) {
    tandro::test::TempDir dir;
    std::filesystem::create_directory(dir / "folder.json");
    const struct {
        const char* name;
        const char* says;
        const char* neverSays;
    } cases[] = {
        {"missing.json", "not found", "cannot be read"},
        {"folder.json", "cannot be read", "not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            BpeTokenizer::fromFile(dir / c.name);
            ADD_FAILURE() << "loaded";
        } catch (const TokenizerError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.says), std::string::npos) << message;
            EXPECT_EQ(message.find(c.neverSays), std::string::npos) << message;
        }
    }
}

// A downloaded file names ids: any that is not a whole number an int can hold
// is refused with the tokenizer's own error, never cast into another id.
TEST(BpeTokenizerTest, RefusesIdsThatAreNotIntegersInRange) {
    const struct {
        const char* name;
        nlohmann::json id;
    } cases[] = {
        {"huge float", 1e300},         {"fraction", 3.5},          {"negative", -1},
        {"past int", 2147483648LL},    {"huge unsigned", 18446744073709551615ULL},
        {"text", "7"},                 {"null", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json inVocabulary = test::makeTokenizerJson({}, {});
        inVocabulary["model"]["vocab"]["bad"] = c.id;
        EXPECT_THROW(BpeTokenizer::fromJson(inVocabulary), TokenizerError);
        nlohmann::json added = test::makeTokenizerJson({}, {});
        added["added_tokens"] = nlohmann::json::array({{{"content", "<|bad|>"}, {"id", c.id}, {"special", true}}});
        EXPECT_THROW(BpeTokenizer::fromJson(added), TokenizerError);
    }
    nlohmann::json largest = test::makeTokenizerJson({}, {});
    largest["model"]["vocab"]["last"] = 2147483647;
    EXPECT_EQ(BpeTokenizer::fromJson(largest)->vocabularySize(), 257u);
}

TEST(BpeTokenizerTest, ConcurrentUseGivesTheSameAnswers) {
    auto tokenizer = smallTokenizer();
    const auto expected = tokenizer->encode("hello world, hello Köln");
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                if (tokenizer->encode("hello world, hello Köln") != expected) ++mismatches;
                if (tokenizer->decode(expected) != "hello world, hello Köln") ++mismatches;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(Utf8Test, ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string bytes;
        std::string expected;
        std::vector<char32_t> codePoints;
    };
    const std::string R = "\xEF\xBF\xBD";
    constexpr char32_t r = 0xFFFD;
    for (const auto& c : std::vector<Case>{{"abc", "abc", {U'a', U'b', U'c'}},
                                           {"\xC3", R, {r}},
                                           {"a\xE6\x97", "a" + R, {U'a', r}},
                                           {"\xE6\x97\xA5", "\xE6\x97\xA5", {0x65E5}},
                                           {"\xFF\xFE", R + R, {r, r}},
                                           {"\xED\xA0\x80", R + R + R, {r, r, r}},
                                           {"\xF0\x9F\x8E", R, {r}},
                                           {"\xF0\x9F\x8E\xA4x", "\xF0\x9F\x8E\xA4x", {0x1F3A4, U'x'}}}) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(utf8::decodeLossy(c.bytes), c.expected);
        EXPECT_EQ(utf8::codePoints(c.bytes), c.codePoints);
    }
}

}  // namespace
}  // namespace tandro
