/*
 * Checks that a generated tiny model fits together for three Whisper vocabulary sizes: special
 * token ids, tokenizer size and the output shapes of the model folders must all agree with that
 * size. One test writes a whole model into a temporary folder and reads it back as JSON and
 * through `MLModel`. Another writes the tokenizer alone and runs text through the engine's
 * `BpeTokenizer`. A size outside the supported ones must be refused with an exception.
 */
#include "tools/tiny_model_generator.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/ml/ml_model.h"
#include "tests/support/temp_dir.h"
#include "tools/whisper_vocabulary.h"

namespace murmelo::tools {
namespace {

namespace fs = std::filesystem;

TEST(TinyModelGeneratorTest, EveryVocabularySizeGetsMatchingModelsAndTokenizer) {
    struct Case {
        int vocabulary;
        int melBins;
        int startOfTranscript;
        const char* lastLanguage;
        int transcribe;
        const char* noSpeech;
    };
    // The ids are literal numbers, independent of `WhisperVocabulary`, so a mistake there would
    // show here. From <|startoftranscript|> to <|transcribe|> is 101 ids in the first two rows and
    // 102 in the last, which has one language more.
    const Case cases[] = {
        {51864, 80, 50257, "<|su|>", 50358, "<|nocaptions|>"},
        {51865, 80, 50258, "<|su|>", 50359, "<|nocaptions|>"},
        {51866, 128, 50258, "<|yue|>", 50360, "<|nospeech|>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vocabulary);
        tandro::test::TempDir dir;
        TinyModelOptions options;
        options.dimensions.vocabulary = c.vocabulary;
        options.dimensions.melBins = c.melBins;
        writeTinyModel(dir.path(), options);

        std::ifstream in(dir / "tokenizer.json");
        const auto tokenizer = nlohmann::json::parse(in);
        std::map<std::string, int> special;
        for (const auto& token : tokenizer["added_tokens"]) special[token["content"]] = token["id"];
        EXPECT_EQ(special.at("<|startoftranscript|>"), c.startOfTranscript);
        EXPECT_EQ(special.at("<|transcribe|>"), c.transcribe);
        // The ids after the languages keep fixed distances. For 51865, <|transcribe|> is 50359, so
        // the last language is 50357, <|0.00|> is 50364, and <|30.00|>, 1500 steps of 0.02 s
        // later, is 51864, the last id.
        EXPECT_EQ(special.at(c.lastLanguage), c.transcribe - 2);
        EXPECT_EQ(special.at(c.noSpeech), c.transcribe + 3);
        EXPECT_EQ(special.at("<|0.00|>"), c.transcribe + 5);
        EXPECT_EQ(special.at("<|30.00|>"), c.vocabulary - 1);
        EXPECT_EQ(tokenizer["model"]["vocab"].size(), static_cast<std::size_t>(c.vocabulary)) << "every id has a token";
        EXPECT_TRUE(tokenizer["model"]["vocab"].contains("\xC4\xA0the")) << "merges learned from the sample text";

        const auto mel = MLModel::load(dir / "MelSpectrogram.mlmodelc");
        EXPECT_EQ(mel->modelDescription().outputDescriptionsByName.at("melspectrogram_features").multiArrayConstraint->shape,
                  (std::vector<int>{1, c.melBins, 1, 3000}));
        const auto decoder = MLModel::load(dir / "TextDecoder.mlmodelc");
        EXPECT_EQ(decoder->modelDescription().outputDescriptionsByName.at("logits").multiArrayConstraint->shape,
                  (std::vector<int>{1, 1, c.vocabulary}));
        const auto prefill = MLModel::load(dir / "TextDecoderContextPrefill.mlmodelc");
        const int prefillLength = c.vocabulary == 51864 ? 1 : 3;
        EXPECT_EQ(prefill->modelDescription().outputDescriptionsByName.at("key_cache_prefill").multiArrayConstraint->shape,
                  (std::vector<int>{1, 64, 1, prefillLength}));
    }
}

TEST(TinyModelGeneratorTest, UnsupportedVocabularyIsRefused) {
    tandro::test::TempDir dir;
    TinyModelOptions options;
    options.dimensions.vocabulary = 50000;
    EXPECT_THROW(writeTinyModel(dir.path(), options), std::invalid_argument);
}

}  // namespace
}  // namespace murmelo::tools

#include "platform/tokenizer/bpe_tokenizer.h"

namespace murmelo::tools {
namespace {

TEST(TinyModelGeneratorTest, GeneratedTokenizerLoadsInTheEnginesTokenizer) {
    tandro::test::TempDir dir;
    const auto vocabulary = WhisperVocabulary::forSize(51865);
    writeTokenizerJson(dir / "tokenizer.json", vocabulary);
    const auto tokenizer = tandro::BpeTokenizer::fromFile(dir / "tokenizer.json");
    EXPECT_EQ(tokenizer->vocabularySize(), 51865u);
    EXPECT_EQ(tokenizer->tokenToId("<|startoftranscript|>"), vocabulary.startOfTranscript);
    EXPECT_EQ(tokenizer->tokenToId("<|de|>"), vocabulary.languageBegin + 2);
    EXPECT_EQ(tokenizer->idToToken(vocabulary.timeBegin + 1500), "<|30.00|>");
    // Both texts must come back unchanged, the second with its leading space and its characters of
    // several bytes.
    for (const std::string text : {"the meeting about the plan.", " Grüße, 日本 – ok?"}) {
        const auto ids = tokenizer->encode(text);
        EXPECT_EQ(tokenizer->decode(ids), text);
    }
    // The text has 22 characters, so fewer than 22 tokens shows that merges were applied.
    EXPECT_LT(tokenizer->encode(" the plan for the team").size(), std::string(" the plan for the team").size())
        << "learned merges shorten common words";
    // Special tokens written out in the text must become one id each instead of being split into
    // pieces.
    const auto special = tokenizer->encode("<|startoftranscript|><|en|>");
    EXPECT_EQ(special, (std::vector<int>{vocabulary.startOfTranscript, vocabulary.languageBegin}));
}

}  // namespace
}  // namespace murmelo::tools
