#include <gtest/gtest.h>

#include "engine/constants.h"
#include "engine/models/whisper_tokenizer_wrapper.h"
#include "tests/platform/tokenizer/tokenizer_fixture.h"

namespace murmelo {
namespace {

using tandro::test::AddedTokenSpec;
using tandro::test::byteLevelCharacter;

const std::string G = byteLevelCharacter(' ');

// A vocabulary with the usual Whisper special tokens and every language token, ids as in the
// multilingual models.
std::vector<AddedTokenSpec> whisperSpecialTokens() {
    std::vector<AddedTokenSpec> added{{"<|endoftext|>", 50257}, {"<|startoftranscript|>", 50258}};
    int id = 50259;
    std::vector<std::string> seen;
    for (const auto& [name, code] : Constants::languageCodesByName()) {
        if (std::find(seen.begin(), seen.end(), code) != seen.end()) continue;
        seen.push_back(code);
        added.push_back({"<|" + code + "|>", id++});
    }
    for (const auto& [text, tokenId] : std::vector<std::pair<std::string, int>>{
             {"<|translate|>", 50358}, {"<|transcribe|>", 50359}, {"<|startoflm|>", 50360},
             {"<|startofprev|>", 50361}, {"<|nospeech|>", 50362}, {"<|notimestamps|>", 50363}, {"<|0.00|>", 50364},
             {"<|0.02|>", 50365}}) {
        added.push_back({text, tokenId});
    }
    return added;
}

std::shared_ptr<const tandro::BpeTokenizer> whisperLike() {
    return tandro::BpeTokenizer::fromJson(tandro::test::makeTokenizerJson(
        {{"h", "e"}, {"l", "l"}, {"he", "ll"}, {"hell", "o"}, {G, "w"}, {G + "w", "o"}, {G + "wo", "r"}, {"l", "d"},
         {G + "wor", "ld"}, {G, "hello"}, {G, "t"}, {G + "t", "h"}},
        whisperSpecialTokens()));
}

TEST(WhisperTokenizerWrapperTest, FindsSpecialTokensAndLanguageTokens) {
    WhisperTokenizerWrapper wrapper(whisperLike(), std::filesystem::path("/models/tok"));
    const SpecialTokens& special = wrapper.specialTokens();
    EXPECT_EQ(special.endToken, 50257);
    EXPECT_EQ(special.englishToken, 50259);
    EXPECT_EQ(special.noTimestampsToken, 50363);
    EXPECT_EQ(special.timeTokenBegin, 50364);
    // Byte-level vocabularies hold the space as "Ġ", never as " ": the usual id is used.
    EXPECT_EQ(special.whitespaceToken, 220);
    EXPECT_EQ(wrapper.allLanguageTokens().size(), 100u);
    EXPECT_TRUE(wrapper.allLanguageTokens().count(50259));
    EXPECT_FALSE(wrapper.allLanguageTokens().count(50257));
    EXPECT_EQ(wrapper.tokenizerFolder(), std::filesystem::path("/models/tok"));
    EXPECT_EQ(Constants::languageCodesByName().size(), 112u);
    EXPECT_EQ(Constants::languageCodeSet().size(), 100u);
}

TEST(WhisperTokenizerWrapperTest, MissingSpecialTokensFallBackToTheirIds) {
    WhisperTokenizerWrapper wrapper(tandro::BpeTokenizer::fromJson(tandro::test::makeTokenizerJson({}, {})));
    // The byte-level vocabulary has no raw " " token, so even the whitespace token falls back.
    EXPECT_EQ(wrapper.specialTokens(), SpecialTokens{});
    EXPECT_EQ((std::vector<int>{wrapper.specialTokens().endToken, wrapper.specialTokens().englishToken,
                                wrapper.specialTokens().noSpeechToken, wrapper.specialTokens().noTimestampsToken,
                                wrapper.specialTokens().specialTokenBegin, wrapper.specialTokens().startOfPreviousToken,
                                wrapper.specialTokens().startOfTranscriptToken, wrapper.specialTokens().timeTokenBegin,
                                wrapper.specialTokens().transcribeToken, wrapper.specialTokens().translateToken,
                                wrapper.specialTokens().whitespaceToken}),
              (std::vector<int>{50257, 50259, 50362, 50363, 50257, 50361, 50258, 50364, 50359, 50358, 220}));
    EXPECT_TRUE(wrapper.allLanguageTokens().empty());
}

TEST(WhisperTokenizerWrapperTest, EncodeDecodeRoundTrip) {
    WhisperTokenizerWrapper wrapper(whisperLike());
    for (const std::string text : {"hello world", "<|startoftranscript|><|en|> hello world<|endoftext|>", "Ça va? 日本語"}) {
        EXPECT_EQ(wrapper.decode(wrapper.encode(text)), text);
    }
    EXPECT_EQ(wrapper.tokenToId("hello"), wrapper.encode("hello").front());
    EXPECT_EQ(wrapper.idToToken(50259), "<|en|>");
    EXPECT_EQ(wrapper.tokenToId("<|xx|>"), std::nullopt);
}

TEST(WhisperTokenizerWrapperTest, SplitsBySpacesWithPunctuationAndSpecialTokensApart) {
    WhisperTokenizerWrapper wrapper(whisperLike());
    const int helloSpace = *wrapper.tokenToId(G + "hello");
    const int world = *wrapper.tokenToId(G + "world");
    const auto split = wrapper.splitIntoWords({50364, helloSpace, ',', world, '!', 50365});
    EXPECT_EQ(split.words, (std::vector<std::string>{"<|0.00|>", " hello", ",", " world", "!", "<|0.02|>"}));
    EXPECT_EQ(split.wordTokens[1], std::vector<int>{helloSpace});

    // Text without a leading space after a special token starts a word of its own.
    const int hello = *wrapper.tokenToId("hello");
    const auto afterTimestamps = wrapper.splitIntoWords({50364, hello, world, 50365, hello, 'l', 'o'});
    EXPECT_EQ(afterTimestamps.words, (std::vector<std::string>{"<|0.00|>", "hello", " world", "<|0.02|>", "hellolo"}));
    EXPECT_EQ(afterTimestamps.wordTokens[1], std::vector<int>{hello});
    EXPECT_EQ(afterTimestamps.wordTokens[4], (std::vector<int>{hello, 'l', 'o'}));

    // Pieces without a leading space join the word before them.
    const auto joined = wrapper.splitIntoWordsBySpaces(wrapper.encode(" thoughtful"));
    EXPECT_EQ(joined.words, std::vector<std::string>{" thoughtful"});
    EXPECT_EQ(joined.wordTokens[0], wrapper.encode(" thoughtful"));
    EXPECT_EQ(wrapper.splitIntoWords({}), WordSplit{});
}

TEST(WhisperTokenizerWrapperTest, SplitsUnspacedScriptsByCharacter) {
    WhisperTokenizerWrapper wrapper(whisperLike());
    const std::vector<int> tokens = wrapper.encode("日本語です");  // 3 single-byte tokens per character
    const auto split = wrapper.splitIntoWords(tokens);
    EXPECT_EQ(split.words, (std::vector<std::string>{"日", "本", "語", "で", "す"}));
    ASSERT_EQ(split.wordTokens.size(), 5u);
    EXPECT_EQ(split.wordTokens[4].size(), 3u);
    // Chinese, too, is split by character.
    EXPECT_EQ(wrapper.splitIntoWords(wrapper.encode("你好")).words, (std::vector<std::string>{"你", "好"}));
}

// A genuinely invalid byte decodes to U+FFFD in the full text as well; it must close its word
// wherever it occurs, not only at the start of the text.
TEST(WhisperTokenizerWrapperTest, InvalidBytesAfterTheFirstWordStillCloseTheirWord) {
    WhisperTokenizerWrapper wrapper(whisperLike());
    const int invalid = 0xFF;  // a lone byte that never starts a valid character
    const std::vector<int> tokens{'a', 'b', invalid, 'c'};
    const auto split = wrapper.splitIntoWordsByUnicode(tokens);
    EXPECT_EQ(split.words, (std::vector<std::string>{"a", "b", "\xEF\xBF\xBD", "c"}));
    EXPECT_EQ(split.wordTokens, (std::vector<std::vector<int>>{{'a'}, {'b'}, {invalid}, {'c'}}));

    // A character cut off at the very end is kept as a replacement character, so no token is lost.
    const std::vector<int> partial{'a', 0xE6};
    EXPECT_EQ(wrapper.splitIntoWordsByUnicode(partial).wordTokens, (std::vector<std::vector<int>>{{'a'}, {0xE6}}));
}

}  // namespace
}  // namespace murmelo
