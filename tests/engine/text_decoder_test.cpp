/*
 * Drives the text decoder with a scripted model whose logits are a function of the step's token
 * and position, so each expected token and probability can be worked out by hand. Inputs are
 * created from the start token, prefilled from the options into a full prompt, and then decoded
 * with a greedy sampler; the order matters, since decoding starts from the state that prefilling
 * leaves. The tests cover prompt building, cache updates, forced and sampled tokens, probabilities
 * and fallbacks, early stops, language detection and alignment rows. Many read the scripted
 * model's record of steps to see what was really fed.
 */
#include "engine/decoding/text_decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "engine/decoding/decoding_inputs.h"
#include "engine/decoding/greedy_token_sampler.h"
#include "engine/models/whisper_tokenizer_wrapper.h"
#include "engine/whisper_error.h"
#include "tests/engine/decoding_fixtures.h"
#include "tests/engine/whisper_vocabularies.h"

namespace murmelo {
namespace {

using test::kSpecial;
using test::ScriptedDecoderModel;
using test::ScriptedLogits;
using test::ScriptedStep;
using test::ts;

const int SOT = kSpecial.startOfTranscriptToken;
const int EOT = kSpecial.endToken;
// The id of <|0.00|>, which ends a prompt that has timestamps.
const int T = kSpecial.timeTokenBegin;

// A multilingual scripted decoder with its tokenizer. The encoder output is a single zero, since
// the scripts choose logits from the step alone.
struct Fixture {
    std::shared_ptr<test::FakeTokenizer> tokenizer = std::make_shared<test::FakeTokenizer>();
    std::shared_ptr<ScriptedDecoderModel> decoder = std::make_shared<ScriptedDecoderModel>();
    MLMultiArray encoderOutput = MLMultiArray::initFilled({1, 1, 1, 1}, MLMultiArrayDataType::Float32, 0.0f);

    Fixture() {
        decoder->setTokenizer(tokenizer);
        decoder->setIsModelMultilingual(true);
    }

    // The holder owns the inputs and the returned reference points into it, so the reference lasts
    // only until the holder is reassigned or destroyed. The cast throws std::bad_cast if the
    // decoder makes another type of inputs.
    DecodingInputs& prepared(std::unique_ptr<DecodingInputsType>& holder, const std::optional<DecodingOptions>& options) {
        holder = decoder->makeDecoderInputs({SOT});
        decoder->prefillDecoderInputs(*holder, options);
        return dynamic_cast<DecodingInputs&>(*holder);
    }

    // Runs one whole window from fresh inputs. The decoder is kept between calls, so a second call
    // on the same fixture also shows whether state leaked from the first.
    DecodingResult decode(const DecodingOptions& options, const TranscriptionCallback& callback = {}, float temperature = 0.0f) {
        std::unique_ptr<DecodingInputsType> inputs;
        prepared(inputs, options);
        GreedyTokenSampler sampler(temperature, EOT, options);
        return decoder->decodeText(encoderOutput, *inputs, sampler, options, callback);
    }
};

// After the prompt: the scripted tokens one per position, then the end token.
std::function<ScriptedLogits(const ScriptedStep&)> saying(std::vector<int> tokens, int promptLength = 4) {
    return [tokens, promptLength](const ScriptedStep& step) -> ScriptedLogits {
        // The step that reads the last prompt token predicts the first new one: with a prompt of
        // 4, position 3 gives tokens[0] and position 4 gives tokens[1].
        const int index = step.position - (promptLength - 1);
        if (index < 0) return {{EOT, 10.0f}};  // ignored: the prompt is forced
        if (index < static_cast<int>(tokens.size())) return {{tokens[static_cast<std::size_t>(index)], 10.0f}};
        return {{EOT, 10.0f}};
    };
}

// The log probability of `token` under scripted logits over `vocabulary` ids (later pairs win).
double logProbability(int token, const ScriptedLogits& logits, int vocabulary = test::kVocabulary, double baseline = -20.0) {
    std::map<int, double> set;
    for (const auto& [id, logit] : logits) set[id] = logit;
    // Ids without a scripted logit all sit at the baseline, so one product covers them. At -20
    // each adds about 2e-9, roughly 1e-4 over the whole vocabulary.
    double sum = static_cast<double>(vocabulary - static_cast<int>(set.size())) * std::exp(baseline);
    for (const auto& [id, logit] : set) sum += std::exp(logit);
    const auto it = set.find(token);
    return (it == set.end() ? baseline : it->second) - std::log(sum);
}

ScriptedLogits endAfterPrompt(const ScriptedStep& step) {
    // Positions 0 to 2 predict tokens that the prompt already fixes; position 3 reads the last
    // prompt token and is the first whose prediction counts.
    if (step.position < 3) return {{kSpecial.englishToken, 10.0f}};
    return {{EOT, 10.0f}};
}

TEST(TextDecoderTest, PromptsFollowTheOptions) {
    const int de = test::FakeTokenizer().languageToken("de");
    auto options = [](auto change) {
        DecodingOptions o;
        o.usePrefillCache = false;
        change(o);
        return o;
    };
    std::vector<int> earlier(200);
    for (int i = 0; i < 200; ++i) earlier[static_cast<std::size_t>(i)] = 1000 + i;
    // The cut to 111 tokens comes before the special ones are dropped: indices 89 to 199 are
    // taken, index 150 falls out, and 110 remain, beginning with 1089. Filtering first would begin
    // with 1088.
    earlier[150] = EOT;  // special tokens among the earlier text are dropped
    std::vector<int> prefix(120);
    // Keeping the last 112 of 120 drops the first eight, so the prefix begins with 2008.
    for (int i = 0; i < 120; ++i) prefix[static_cast<std::size_t>(i)] = 2000 + i;

    struct Case {
        const char* name;
        bool multilingual;
        std::optional<DecodingOptions> options;
        std::vector<int> expectedStart;
        std::size_t expectedSize;
    };
    const Case cases[] = {
        {"no options", true, std::nullopt, {SOT}, 1},
        {"English-only with timestamps", false, options([](auto&) {}), {SOT, T}, 2},
        {"English-only without timestamps", false, options([](auto& o) { o.withoutTimestamps = true; }),
         {SOT, kSpecial.noTimestampsToken}, 2},
        {"a language code", true, options([](auto& o) { o.language = "de"; }), {SOT, de, kSpecial.transcribeToken, T}, 4},
        {"an unknown code falls back to English", true, options([](auto& o) { o.language = "xx"; }),
         {SOT, kSpecial.englishToken, kSpecial.transcribeToken, T}, 4},
        {"translation", true, options([](auto& o) { o.task = DecodingTask::translate; }),
         {SOT, kSpecial.englishToken, kSpecial.translateToken, T}, 4},
        {"earlier text: its last 111 tokens without special ones", true,
         options([&](auto& o) { o.promptTokens = earlier; }), {kSpecial.startOfPreviousToken, 1089, 1090}, 1 + 110 + 4},
        {"a prefix: its last 112 tokens", true, options([&](auto& o) { o.prefixTokens = prefix; }),
         {SOT, kSpecial.englishToken, kSpecial.transcribeToken, T, 2008}, 4 + 112},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.decoder->setIsModelMultilingual(c.multilingual);
        std::unique_ptr<DecodingInputsType> holder;
        auto& inputs = f.prepared(holder, c.options);
        const auto& prompt = inputs.initialPrompt();
        // This check must stop the test on a mismatch, because std::equal below reads as many
        // prompt tokens as expectedStart has.
        ASSERT_EQ(prompt.size(), c.expectedSize);
        EXPECT_TRUE(std::equal(c.expectedStart.begin(), c.expectedStart.end(), prompt.begin()));
        EXPECT_EQ(inputs.cacheLength().number(0), 0);
    }
}

TEST(TextDecoderTest, PrefilledCacheOpensItsPositions) {
    Fixture f;
    f.decoder->prefillLength = 3;
    f.decoder->setPrefillData(std::make_shared<WhisperMLModel>());
    DecodingOptions options;
    options.language = "de";
    std::unique_ptr<DecodingInputsType> holder;
    auto& inputs = f.prepared(holder, options);
    ASSERT_EQ(f.decoder->prefillRequests.size(), 1u);
    // One request is made for the window, and it carries the token of the language chosen in the
    // options.
    EXPECT_EQ(f.decoder->prefillRequests[0], std::make_pair(0, f.tokenizer->languageToken("de")));
    EXPECT_EQ(inputs.cacheLength().number(0), 3);
    for (int i = 0; i < 6; ++i) {
        // A mask value of 0 opens a position and -10000 closes it. Three positions are prefilled
        // and the next step needs its own, so 0 to 3 are open.
        EXPECT_EQ(inputs.decoderKeyPaddingMask().numberAt({0, i}), i <= 3 ? 0 : -10000) << i;
        // The single 1 marks where the next step writes, directly after the prefilled positions.
        EXPECT_EQ(inputs.kvCacheUpdateMask().numberAt({0, i}), i == 3 ? 1 : 0) << i;
    }
    // Positions 0 to 2 hold the prefilled values 100, 101 and 102, and position 3 is still empty.
    for (int p = 0; p < 4; ++p) EXPECT_EQ(inputs.keyCache().numberAt({0, 2, 0, p}), p < 3 ? 100 + p : 0);

    // Earlier text rules the prefill out; a prefill model that answers nothing leaves the state.
    Fixture g;
    g.decoder->prefillLength = 3;
    g.decoder->setPrefillData(std::make_shared<WhisperMLModel>());
    options.promptTokens = std::vector<int>{5};
    // Reusing the holder destroys the first fixture's inputs, so the reference taken above must
    // not be read from here on.
    g.prepared(holder, options);
    EXPECT_TRUE(g.decoder->prefillRequests.empty());

    Fixture h;
    h.decoder->setPrefillData(std::make_shared<WhisperMLModel>());
    auto& unfilled = h.prepared(holder, DecodingOptions());
    EXPECT_EQ(h.decoder->prefillRequests.size(), 1u);
    // The state is that of an untouched cache: length 0, the first write at position 0, and
    // position 1 still closed.
    EXPECT_EQ(unfilled.cacheLength().number(0), 0);
    EXPECT_EQ(unfilled.kvCacheUpdateMask().numberAt({0, 0}), 1);
    EXPECT_EQ(unfilled.decoderKeyPaddingMask().numberAt({0, 1}), -10000);
}

TEST(TextDecoderTest, DecoderWithoutModelCannotMakeInputs) {
    TextDecoder decoder;
    try {
        // The cache arrays take their size from the loaded model, so without one the call has to
        // throw before it allocates anything.
        decoder.makeDecoderInputs({SOT});
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e, WhisperError::prepareDecoderInputsFailed("Unable to determine kvCacheEmbedDim"));
    }
    EXPECT_FALSE(decoder.outputsAlignmentWeights());
    EXPECT_EQ(decoder.logitsSize(), std::nullopt);
}

TEST(TextDecoderTest, CacheUpdateWritesOnePositionOfEveryRow) {
    auto cache = MLMultiArray::initFilled({1, 3, 1, 8}, MLMultiArrayDataType::Float16, 0.0f);
    auto values = MLMultiArray::initFilled({1, 3, 1, 8}, MLMultiArrayDataType::Float16, 0.0f);
    auto slice = MLMultiArray::initFilled({1, 3, 1, 1}, MLMultiArrayDataType::Float16, 0.0f);
    // Values start at 1 because the cache is filled with 0, and a row holding 0 could not be told
    // from one that was not written.
    for (int d = 0; d < 3; ++d) slice.setNumberAt({0, d, 0, 0}, d + 1);
    // One slice serves as both keys and values here, and position 5 lies inside the cache so that
    // writes on either side would show.
    TextDecoding::updateKVCache(cache, slice, values, slice, 5);
    for (int d = 0; d < 3; ++d) {
        for (int p = 0; p < 8; ++p) {
            EXPECT_EQ(cache.numberAt({0, d, 0, p}), p == 5 ? d + 1 : 0);
            EXPECT_EQ(values.numberAt({0, d, 0, p}), p == 5 ? d + 1 : 0);
        }
    }
}

// A prefill's slice: several positions, more rows than the update asks for
// ahead, keys and values apart.
TEST(TextDecoderTest, CacheUpdateWritesSeveralPositionsOfManyRows) {
    // The slice covers positions 4, 5 and 6 of 12, which leaves untouched positions before and
    // after it.
    constexpr int rows = 40, length = 12, positions = 3, at = 4;
    auto keys = MLMultiArray::initFilled({1, rows, 1, length}, MLMultiArrayDataType::Float16, 0.0f);
    auto values = MLMultiArray::initFilled({1, rows, 1, length}, MLMultiArrayDataType::Float16, 0.0f);
    auto keySlice = MLMultiArray::initFilled({1, rows, 1, positions}, MLMultiArrayDataType::Float16, 0.0f);
    auto valueSlice = MLMultiArray::initFilled({1, rows, 1, positions}, MLMultiArrayDataType::Float16, 0.0f);
    for (int d = 0; d < rows; ++d) {
        for (int i = 0; i < positions; ++i) {
            // The factor 4 exceeds the largest i, so no two cells share a value. The largest, 39 *
            // 4 + 3 = 159, is exact in Float16, so the comparisons below can be exact too.
            keySlice.setNumberAt({0, d, 0, i}, d * 4 + i + 1);
            // The opposite sign reveals keys written into the values array or the reverse.
            valueSlice.setNumberAt({0, d, 0, i}, -(d * 4 + i + 1));
        }
    }
    TextDecoding::updateKVCache(keys, keySlice, values, valueSlice, at);
    for (int d = 0; d < rows; ++d) {
        for (int p = 0; p < length; ++p) {
            const bool written = p >= at && p < at + positions;
            EXPECT_EQ(keys.numberAt({0, d, 0, p}), written ? d * 4 + (p - at) + 1 : 0) << d << "," << p;
            EXPECT_EQ(values.numberAt({0, d, 0, p}), written ? -(d * 4 + (p - at) + 1) : 0) << d << "," << p;
        }
    }
}

TEST(TextDecoderTest, PromptIsForcedAndPredictionsAfterItAreKept) {
    Fixture f;
    const int hello = 1, world = 2;
    // During the prompt this script answers with the end token, so a decoder that heeded its
    // predictions there would stop at once.
    f.decoder->script = saying({hello, world, ts(1.0)});
    const auto result = f.decode(DecodingOptions());
    EXPECT_EQ(result.tokens, (std::vector<int>{SOT, kSpecial.englishToken, kSpecial.transcribeToken, T, hello, world, ts(1.0), EOT}));
    std::vector<int> fed;
    for (const auto& step : f.decoder->steps) fed.push_back(step.token);
    EXPECT_EQ(fed, (std::vector<int>{SOT, kSpecial.englishToken, kSpecial.transcribeToken, T, hello, world, ts(1.0)}))
        << "the end token predicted during the prompt neither replaces it nor ends the window";
    ASSERT_EQ(result.tokenLogProbs.size(), result.tokens.size());
    // A forced token is recorded with log probability 0, since the model did not choose it.
    EXPECT_EQ(result.tokenLogProbs[1].at(kSpecial.englishToken), 0.0f);
    EXPECT_NEAR(result.tokenLogProbs[4].at(hello), 0.0f, 1e-3);
    EXPECT_EQ(result.text, "<|startoftranscript|><|en|><|transcribe|><|0.00|> hello world<|1.00|><|endoftext|>");
    EXPECT_EQ(result.language, "en");
    // Language scores are log probabilities, so a language that was set rather than detected gets
    // 0, meaning certainty.
    EXPECT_EQ(result.languageProbs, (std::map<std::string, float>{{"en", 0.0f}}));
    EXPECT_FALSE(result.fallback) << "confident, varied text";
    ASSERT_TRUE(result.timings);
    // Seven tokens are fed and the seventh step predicts the end. The loop leaves there before its
    // cache update, hence six updates for seven loops.
    EXPECT_EQ(result.timings->totalDecodingLoops, 7);
    EXPECT_EQ(result.timings->totalKVUpdateRuns, 6);
    ASSERT_TRUE(result.cache && result.cache->keyCache);
    EXPECT_EQ(result.cache->keyCache->numberAt({0, 0, 0, 5}), 6) << "position 5 holds its step's update";
    EXPECT_EQ(result.cache->keyCache->numberAt({0, 0, 0, 6}), 0) << "the leaving step writes nothing";
}

TEST(TextDecoderTest, PredictedTimestampReplacesThePromptsZeroTimestamp) {
    Fixture f;
    f.decoder->script = [](const ScriptedStep& step) -> ScriptedLogits {
        // Position 2 predicts what follows the task token, where the prompt holds <|0.00|>. A
        // timestamp predicted there takes its place, while other predictions during the prompt are
        // discarded.
        if (step.position == 2) return {{ts(0.5), 10.0f}};
        if (step.position == 3) return {{1, 10.0f}};
        return {{EOT, 10.0f}};
    };
    const auto result = f.decode(DecodingOptions());
    EXPECT_EQ(result.tokens, (std::vector<int>{SOT, kSpecial.englishToken, kSpecial.transcribeToken, ts(0.5), 1, EOT}));
}

TEST(TextDecoderTest, NoSpeechProbabilityComesFromTheStartOfTranscriptStep) {
    auto silent = [](const ScriptedStep& step) -> ScriptedLogits {
        // The expected share is e^5 / (e^5 + e^3), about 0.88. Only the step that reads the start
        // token gives these logits, so a value taken from any later step would be near 0.
        if (step.token == SOT) return {{kSpecial.noSpeechToken, 5.0f}, {kSpecial.englishToken, 3.0f}};
        return {{EOT, 10.0f}};
    };
    for (const bool prefilled : {false, true}) {
        SCOPED_TRACE(prefilled ? "prefilled cache" : "decoded prompt");
        Fixture f;
        f.decoder->script = silent;
        if (prefilled) {
            // With positions 0 to 2 already filled, the prompt would resume at position 3 and the
            // start token would not be read. The probability still has to come from it, so the
            // checks below expect a first step that feeds it with one open position.
            f.decoder->prefillLength = 3;
            f.decoder->setPrefillData(std::make_shared<WhisperMLModel>());
        }
        const auto result = f.decode(DecodingOptions());
        EXPECT_NEAR(result.noSpeechProb, std::exp(5.0) / (std::exp(5.0) + std::exp(3.0)), 1e-3);
        ASSERT_TRUE(result.fallback);
        EXPECT_EQ(result.fallback->fallbackReason, "silence");
        // Silence is reported as a reason but does not ask for another attempt, unlike the
        // probability rules.
        EXPECT_FALSE(result.fallback->needsFallback);
        ASSERT_FALSE(f.decoder->steps.empty());
        EXPECT_EQ(f.decoder->steps.front().token, SOT);
        EXPECT_EQ(f.decoder->steps.front().openPositions, 1) << "the start-of-transcript step sees only itself";
    }
}

// Each vocabulary has its own no-speech token: "<|nocaptions|>" in the English-only one, whose
// id 50362 is "<|notimestamps|>".
TEST(TextDecoderTest, NoSpeechProbabilityReadsEachVocabularysNoSpeechToken) {
    for (const int size : {51864, 51865, 51866}) {
        SCOPED_TRACE(size);
        const auto layout = tools::WhisperVocabulary::forSize(size);
        auto tokenizer = std::make_shared<WhisperTokenizerWrapper>(test::whisperTokenizer(size));
        EXPECT_EQ(tokenizer->specialTokens().noSpeechToken, layout.noSpeech);
        auto decoder = std::make_shared<ScriptedDecoderModel>();
        // The size must match the tokenizer's, since it also sets how many baseline ids enter the
        // expected probability.
        decoder->vocabulary = size;
        decoder->setTokenizer(tokenizer);
        decoder->setIsModelMultilingual(layout.isMultilingual());
        // The neighbouring control tokens score apart, so reading the wrong one shows.
        const ScriptedLogits atStart{{50361, 1.0f}, {50362, 2.0f}, {50363, 3.0f}, {layout.noSpeech, 6.0f}};
        decoder->script = [&](const ScriptedStep& step) -> ScriptedLogits {
            if (step.token == layout.startOfTranscript) return atStart;
            return {{layout.endOfText, 10.0f}};
        };
        const DecodingOptions options;
        auto inputs = decoder->makeDecoderInputs({layout.startOfTranscript});
        decoder->prefillDecoderInputs(*inputs, options);
        GreedyTokenSampler sampler(0.0f, layout.endOfText, options);
        const auto encoderOutput = MLMultiArray::initFilled({1, 1, 1, 1}, MLMultiArrayDataType::Float32, 0.0f);
        const auto result = decoder->decodeText(encoderOutput, *inputs, sampler, options);
        // Where the no-speech id is itself one of the three neighbours, it is listed twice and the
        // later 6.0 counts, which is how logProbability resolves duplicates.
        EXPECT_NEAR(result.noSpeechProb, std::exp(logProbability(layout.noSpeech, atStart, size)), 1e-5);
        // With three other neighbours the share is 403 / (403 + 2.7 + 7.4 + 20.1), about 0.93,
        // while the best wrong one gets under 0.05.
        EXPECT_GT(result.noSpeechProb, 0.9f);
        ASSERT_TRUE(result.fallback);
        EXPECT_EQ(result.fallback->fallbackReason, "silence");
    }
}

// The window's average log probability is that of the tokens the model chose: the forced
// prompt does not pull it towards 0, and the sampled end token counts with its own value.
TEST(TextDecoderTest, AverageLogProbabilityCountsOnlySampledTokens) {
    Fixture f;
    auto choices = [](int index) -> ScriptedLogits {
        const int base = 1000 + 7 * index;  // three equally likely tokens, never repeating
        return {{base, 0.0f}, {base + 1, 0.0f}, {base + 2, 0.0f}};
    };
    // The end token wins with only e^0 / (e^0 + 2e^-0.5), about 0.45, so its log probability of
    // -0.79 is clearly different from 0.
    const ScriptedLogits ending{{EOT, 0.0f}, {11, -0.5f}, {12, -0.5f}};
    f.decoder->script = [&](const ScriptedStep& step) -> ScriptedLogits {
        const int index = step.position - 3;
        if (index < 0) return {{kSpecial.englishToken, 10.0f}};
        return index < 8 ? choices(index) : ending;
    };
    const auto result = f.decode(DecodingOptions());
    ASSERT_EQ(result.tokens.size(), 4u + 8u + 1u);
    EXPECT_EQ(result.tokens.back(), EOT);

    // Every choice has three equal logits, so the first one's value, about log(1/3) = -1.10, holds
    // for all eight.
    const double choice = logProbability(1000, choices(0));
    const double end = logProbability(EOT, ending);
    EXPECT_NEAR(result.tokenLogProbs.back().at(EOT), end, 1e-4) << "the end token keeps its own log probability";
    // This gives (8 * -1.10 - 0.79) / 9, about -1.06. Counting the four prompt tokens as 0 would
    // raise it to about -0.74.
    EXPECT_NEAR(result.avgLogProb, (8 * choice + end) / 9, 1e-4);
    ASSERT_TRUE(result.fallback);
    EXPECT_EQ(result.fallback->fallbackReason, "logProbThreshold");
    EXPECT_TRUE(result.fallback->needsFallback);
}

// Whatever the temperature of the draw, the window's average is the mean untempered log
// probability of the tokens it drew (a mean of tempered values comes out far higher at a low
// temperature and lets an unsure window pass the log-probability rule).
TEST(TextDecoderTest, AverageLogProbabilityIsUntemperedAtEveryTemperature) {
    auto step = [](int index) -> ScriptedLogits {
        const int base = 1000 + 7 * index;  // one likelier token among five, never repeating
        return {{base, 1.0f}, {base + 1, 0.0f}, {base + 2, 0.0f}, {base + 3, 0.0f}, {base + 4, 0.0f}};
    };
    // The end is all but certain, so a draw at 1.0 ends the window there too (at 3.0 against
    // 0.0 one draw in twenty went on).
    const ScriptedLogits ending{{EOT, 12.0f}, {11, 0.0f}};
    for (const float temperature : {0.0f, 0.2f, 0.5f, 1.0f}) {
        SCOPED_TRACE(temperature);
        Fixture f;
        f.decoder->script = [&](const ScriptedStep& s) -> ScriptedLogits {
            const int index = s.position - 3;
            if (index < 0) return {{kSpecial.englishToken, 10.0f}};
            return index < 6 ? step(index) : ending;
        };
        DecodingOptions options;
        // One of the four lesser tokens has log probability -log(e + 4), about -1.9, which is
        // below the -1.5 limit.
        options.firstTokenLogProbThreshold = std::nullopt;  // an unlikely first draw may not end the window
        const auto result = f.decode(options, {}, temperature);
        ASSERT_EQ(result.tokens.size(), 4u + 6u + 1u);

        double sum = 0;
        // Tokens 0 to 3 are the prompt. Token 4 was drawn at position 3, from step(0), which is
        // why the index below is shifted by 4.
        for (std::size_t i = 4; i < result.tokens.size(); ++i) {
            const int token = result.tokens[i];
            // Above temperature 0 the drawn token may be any of the five, so the expected value is
            // looked up for the one that came out.
            const double expected = token == EOT ? logProbability(EOT, ending) : logProbability(token, step(static_cast<int>(i) - 4));
            EXPECT_NEAR(result.tokenLogProbs[i].at(token), expected, 1e-4) << "token " << i;
            sum += expected;
        }
        // Six drawn tokens and the end token make seven.
        EXPECT_NEAR(result.avgLogProb, sum / 7.0, 1e-4);
    }
}

// The first timestamp may not jump past the window's first second (skipping the speech before
// it), and a timestamp that replaced the prompt's <|0.00|> bounds every later one.
TEST(TextDecoderTest, FirstTimestampIsCappedAndLaterOnesNeverPrecedeIt) {
    struct Case {
        const char* name;
        std::optional<float> maxInitialTimestamp;
        int first;
    };
    const Case cases[] = {{"the default cap of one second", std::nullopt, ts(0.6)},
                          {"a cap from the options", 15.0f, ts(12.0)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The unwanted timestamp has the higher logit each time, so the second choice can win only
        // if a filter removed the first.
        f.decoder->script = [](const ScriptedStep& step) -> ScriptedLogits {
            if (step.position == 2) return {{ts(12.0), 10.0f}, {ts(0.6), 8.0f}};  // replaces <|0.00|>
            if (step.position == 3) return {{1, 10.0f}};
            // 0.2 precedes both possible first timestamps, 0.6 and 12.0, so 14.0 is expected in
            // either case.
            if (step.position == 4) return {{ts(0.2), 10.0f}, {ts(14.0), 8.0f}};
            return {{EOT, 10.0f}};
        };
        DecodingOptions options;
        options.maxInitialTimestamp = c.maxInitialTimestamp;
        const auto result = f.decode(options);
        EXPECT_EQ(result.tokens, (std::vector<int>{SOT, kSpecial.englishToken, kSpecial.transcribeToken, c.first, 1, ts(14.0), EOT}));
    }
}

TEST(TextDecoderTest, UnlikelyFirstTokenEndsTheWindowAndAsksForAFallback) {
    Fixture f;
    // Five equally likely first tokens: log(1/5) is below -1.5.
    f.decoder->script = [](const ScriptedStep& step) -> ScriptedLogits {
        if (step.position == 3) return {{1, 0.0f}, {2, 0.0f}, {3, 0.0f}, {4, 0.0f}, {5, 0.0f}};
        if (step.position < 3) return {{kSpecial.englishToken, 10.0f}};
        return {{EOT, 10.0f}};
    };
    const auto result = f.decode(DecodingOptions());
    ASSERT_TRUE(result.fallback);
    EXPECT_EQ(result.fallback->fallbackReason, "firstTokenLogProbThreshold");
    EXPECT_TRUE(result.fallback->needsFallback);
    // The unlikely token itself is dropped: four prompt tokens are followed directly by the end
    // token.
    EXPECT_EQ(result.tokens.size(), 5u) << "prompt and end only";
    // Positions 0 to 3 were run, and nothing was decoded after the first sampled token failed.
    EXPECT_EQ(f.decoder->steps.size(), 4u);
}

TEST(TextDecoderTest, ProgressCallbackStopsTheWindowAndAllItsCallsEndBeforeTheReturn) {
    Fixture f;
    f.decoder->script = [](const ScriptedStep& step) -> ScriptedLogits {
        return {{step.position % 2 ? 1 : 2, 10.0f}};  // endless varied text
    };
    // Atomics allow the callback to run on a thread other than the decoding one.
    std::atomic<int> calls{0};
    std::atomic<bool> sawPromptStep{false};
    const auto result = f.decode(DecodingOptions(), [&](const TranscriptionProgress& progress) -> std::optional<bool> {
        ++calls;
        // Up to four tokens means the prompt is still being fed, so this records that false was
        // already returned there.
        if (progress.tokens.size() <= 4) sawPromptStep = true;
        return false;  // stop as soon as it counts
    });
    const int callsAtReturn = calls.load();
    EXPECT_TRUE(sawPromptStep) << "a false answer during the prompt is ignored";
    // A callback's answer may take effect some steps later, so the check is a loose bound instead
    // of an exact count.
    EXPECT_LT(f.decoder->steps.size(), 40u) << "stopped long before the step bound";
    EXPECT_GT(result.tokens.size(), 5u);
    EXPECT_EQ(result.tokens.back(), EOT);
    ASSERT_TRUE(result.timings);
    // The count was read right after the return, so a call still pending at that moment would
    // leave it short.
    EXPECT_EQ(callsAtReturn, static_cast<int>(result.timings->totalKVUpdateRuns)) << "one call per step, all finished";

    // The window's stop flag is gone: a following window decodes to its natural end.
    f.decoder->script = saying({1, 2, 3});
    const auto next = f.decode(DecodingOptions());
    EXPECT_EQ(next.tokens.size(), 4u + 3u + 1u);
}

TEST(TextDecoderTest, BlankSuppressionRefusesABlankFirstToken) {
    for (const bool suppress : {false, true}) {
        Fixture f;
        f.decoder->script = [](const ScriptedStep& step) -> ScriptedLogits {
            // The blank scores higher than token 1, so it wins unless suppression removes it at
            // the first sampled position.
            if (step.position == 3) return {{kSpecial.whitespaceToken, 10.0f}, {1, 9.0f}};
            return endAfterPrompt(step);
        };
        DecodingOptions options;
        options.suppressBlank = suppress;
        const auto result = f.decode(options);
        ASSERT_GT(result.tokens.size(), 4u);
        EXPECT_EQ(result.tokens[4], suppress ? 1 : kSpecial.whitespaceToken);
    }
}

TEST(TextDecoderTest, StepBoundFollowsTheSampleLength) {
    Fixture f;
    // The tokens cycle through 1 to 7 and the end token is not scripted, so only the bound can end
    // this window.
    f.decoder->script = [](const ScriptedStep& step) -> ScriptedLogits { return {{1 + step.position % 7, 10.0f}}; };
    DecodingOptions options;
    options.sampleLength = 20;
    // Such repetitive text could trip the compression rule and end the window before the bound is
    // reached.
    options.compressionRatioThreshold = std::nullopt;
    f.decode(options);
    // The bound counts prompt steps too: 20 steps are positions 0 to 19.
    EXPECT_EQ(f.decoder->steps.back().position, 19);
}

TEST(TextDecoderTest, LanguageDetectionPicksAScriptedLanguageFromACleanState) {
    Fixture f;
    const int de = f.tokenizer->languageToken("de");
    f.decoder->script = [de](const ScriptedStep& step) -> ScriptedLogits {
        // A text token scores highest but only language tokens may win.
        if (step.position == 0) return {{7, 12.0f}, {de, 4.0f}, {kSpecial.englishToken, 2.0f}};
        return {{EOT, 10.0f}};
    };
    f.decoder->prefillLength = 3;
    f.decoder->setPrefillData(std::make_shared<WhisperMLModel>());
    std::unique_ptr<DecodingInputsType> holder;
    auto& inputs = f.prepared(holder, DecodingOptions());
    GreedyTokenSampler sampler(0.0f, EOT, DecodingOptions());
    const auto result = f.decoder->detectLanguage(f.encoderOutput, inputs, sampler, DecodingOptions(), 0.0f);
    EXPECT_EQ(result.language, "de");
    ASSERT_EQ(result.languageProbs.size(), 1u);
    // The softmax runs over the language tokens only: two scripted ones and 98 at the baseline.
    // That gives 4 - log(54.6 + 7.4), about -0.13; the text token's 12 must not enter the sum.
    EXPECT_NEAR(result.languageProbs.at("de"), 4.0 - std::log(std::exp(4.0) + std::exp(2.0) + 98 * std::exp(-20.0)), 1e-3);
    EXPECT_EQ(f.decoder->steps.back().openPositions, 1) << "the prefilled positions stay out of the detection";
    EXPECT_EQ(inputs.decoderKeyPaddingMask().numberAt({0, 3}), 0) << "the inputs' own masks are left as they were";

    const auto filter = f.decoder->languageLogitsFilter();
    ASSERT_TRUE(filter);
    f.decoder->detectLanguage(f.encoderOutput, inputs, sampler, DecodingOptions(), 0.0f);
    // Comparing the shared pointers shows that the second detection reuses the same object, not an
    // equal copy.
    EXPECT_EQ(f.decoder->languageLogitsFilter(), filter) << "built once";
    // Unloading must also drop what was derived from the model or loaded beside it, so the filter
    // and the prefill model both go.
    f.decoder->unloadModel();
    EXPECT_FALSE(f.decoder->languageLogitsFilter());
    EXPECT_FALSE(f.decoder->prefillData());
}

TEST(TextDecoderTest, ConcurrentFirstDetectionsShareOneLanguageFilter) {
    Fixture f;
    const int de = f.tokenizer->languageToken("de");
    f.decoder->script = [de](const ScriptedStep&) -> ScriptedLogits { return {{de, 4.0f}}; };
    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<DecodingInputsType>> inputs(kThreads);
    // Each thread gets its own inputs, because only the decoder and its lazily built filter are
    // meant to be shared.
    for (auto& holder : inputs) holder = f.decoder->makeDecoderInputs({SOT});
    std::vector<std::string> languages(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            GreedyTokenSampler sampler(0.0f, EOT, DecodingOptions());
            // Each thread writes its own element of a vector that is already full size, so no lock
            // is needed.
            languages[static_cast<std::size_t>(i)] =
                f.decoder->detectLanguage(f.encoderOutput, *inputs[static_cast<std::size_t>(i)], sampler, DecodingOptions(), 0.0f)
                    .language;
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& language : languages) EXPECT_EQ(language, "de");
    const auto filter = f.decoder->languageLogitsFilter();
    ASSERT_TRUE(filter);
    // One reference is the decoder's and the other is the local variable. The threads are joined
    // by now, so none of them can still hold a third.
    EXPECT_EQ(filter.use_count(), 2) << "the decoder keeps exactly one filter";
}

TEST(TextDecoderTest, AlignmentRowsLineUpWithTheWindowTokensAfterEarlierText) {
    Fixture f;
    // Puts each row's peak at ten times its absolute position, so a peak tells which row was
    // copied.
    f.decoder->alignmentFrame = [](int row) { return 10 * row; };
    DecodingOptions options;
    options.promptTokens = std::vector<int>{7, 8};
    // The prompt is now seven tokens long: the start-of-previous token, 7 and 8, then the usual
    // four. The first scripted token therefore comes from position 6.
    f.decoder->script = saying({1, 2, ts(1.0)}, 7);
    const auto result = f.decode(options);
    // The three tokens of earlier text are cut from the result, which shifts window indices by 3
    // against absolute positions.
    ASSERT_EQ(result.tokens.front(), SOT);
    ASSERT_EQ(result.tokens[4], 1);
    ASSERT_TRUE(result.cache && result.cache->alignmentWeights);
    const auto& weights = *result.cache->alignmentWeights;
    // Window token 4 sits at absolute position 7: its row holds the peak of row 7.
    EXPECT_EQ(weights.numberAt({4, 70}), 1);
    // Frame 40 would hold the peak if rows were copied without that shift.
    EXPECT_EQ(weights.numberAt({4, 40}), 0);
}

}  // namespace
}  // namespace murmelo
