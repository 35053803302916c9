/*
 * Checks how the sampler picks a token from logits, which log probability it reports, and how it
 * extends and closes a sequence. sample and draw choose a token, update appends a choice to the
 * running tokens, and finalize makes sure that the sequence ends with the end token. At
 * temperature 0 the choice is the plain argmax; above it, a draw among the top K. Two log
 * probabilities must be kept apart, one scaled by the temperature and one not. Random sources are
 * injected with fixed seeds, and logSoftmax is the independent reference for the expected numbers.
 */
#include "engine/decoding/greedy_token_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>

namespace murmelo {
namespace {

// The short logit lists in most tests do not reach this id, so their draws cannot end a sequence.
constexpr int kEnd = 50257;

MLMultiArray logitsOf(const std::vector<float>& values) {
    // The vocabulary lies along the last dimension, and setNumber writes by flat position, which
    // equals the token id for this shape.
    MLMultiArray logits({1, 1, static_cast<int>(values.size())}, MLMultiArrayDataType::Float32);
    for (std::size_t i = 0; i < values.size(); ++i) logits.setNumber(i, values[i]);
    return logits;
}

DecodingOptions withTopK(int k) {
    DecodingOptions options;
    options.topK = k;
    return options;
}

GreedyTokenSampler::RandomSource seeded(std::uint32_t seed) {
    // The engine is shared through a pointer, so copies of the returned function continue one
    // stream of numbers instead of each restarting it from the seed.
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine] { return static_cast<std::uint32_t>((*engine)()); };
}

// log of the softmax of `values` / temperature at `index`.
float logSoftmax(const std::vector<float>& values, int index, float temperature) {
    // Summing in double keeps the reference more exact than the float results it judges. A logit
    // of minus infinity adds 0 to the sum, so suppressed tokens need no special case.
    double sum = 0;
    for (float v : values) sum += std::exp(static_cast<double>(v) / temperature);
    return static_cast<float>(values[static_cast<std::size_t>(index)] / temperature - std::log(sum));
}

TEST(GreedyTokenSamplerTest, TemperatureZeroTakesTheArgmaxWithItsLogProbabilityWhateverTopK) {
    const std::vector<float> values{0.5f, 3.0f, 1.0f, 2.9f};
    // The last value, 5, is larger than the four logits, so a limit beyond the vocabulary must be
    // harmless. Repeating each draw would expose any use of the random source at temperature 0.
    for (int k : {1, 3, 5}) {
        GreedyTokenSampler sampler(0.0f, kEnd, withTopK(k), seeded(1));
        for (int repeat = 0; repeat < 5; ++repeat) {
            const auto [token, logProb] = sampler.sample(logitsOf(values));
            EXPECT_EQ(token, 1);
            EXPECT_NEAR(logProb, logSoftmax(values, 1, 1.0f), 1e-5);
        }
    }
}

// Over a whole vocabulary as the decoder gives it, with tokens forbidden by the
// filters: the first of the largest logits, with its log-softmax; no finite
// largest logit gives minus infinity. Logits laid out with strides answer the same.
TEST(GreedyTokenSamplerTest, TemperatureZeroOverAFilteredVocabularyTakesTheFirstLargestLogit) {
    constexpr float kForbidden = -std::numeric_limits<float>::infinity();
    constexpr int kVocabulary = 51865;
    struct Case {
        const char* name;
        std::map<int, float> set;  // over logits of -2 + (id % 7) / 10
        // A value of 0 here is a marker that selects the patterned background, which peaks at -1.4
        // and so stays well below the 9.0 of the set tokens. Any other value is used as the logit
        // of all remaining ids.
        float rest;
        int token;
        // When this is false, a token is still returned, 0 if all are forbidden or 99 for the
        // infinite logit, but its log probability must be minus infinity, not NaN.
        bool finite;
    };
    const Case cases[] = {
        {"one best", {{1234, 9.0f}}, 0.0f, 1234, true},
        {"a tie: the first", {{40000, 9.0f}, {300, 9.0f}}, 0.0f, 300, true},
        {"most forbidden", {{17, -3.0f}, {51000, -2.5f}}, kForbidden, 51000, true},
        {"all forbidden", {}, kForbidden, 0, false},
        {"an infinite logit", {{99, std::numeric_limits<float>::infinity()}}, 0.0f, 99, false},
    };
    GreedyTokenSampler sampler(0.0f, kEnd, withTopK(5), seeded(1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> values(kVocabulary);
        for (int id = 0; id < kVocabulary; ++id) {
            values[static_cast<std::size_t>(id)] = c.rest == 0.0f ? -2.0f + static_cast<float>(id % 7) / 10.0f : c.rest;
        }
        // Applied after the background, so the listed tokens replace whatever the pattern put
        // there.
        for (const auto& [id, value] : c.set) values[static_cast<std::size_t>(id)] = value;
        // The same logits every other element of a wider array.
        MLMultiArray strided({1, 1, kVocabulary}, MLMultiArrayDataType::Float32, {2 * kVocabulary, 2 * kVocabulary, 2});
        // Writing by index follows the strides, so id n lands at element 2n. A sampler that read
        // the buffer as if it were dense would take the gaps for logits.
        for (int id = 0; id < kVocabulary; ++id) strided.setNumberAt({0, 0, id}, values[static_cast<std::size_t>(id)]);
        for (const MLMultiArray& logits : {logitsOf(values), strided}) {
            const auto [token, logProb] = sampler.sample(logits);
            EXPECT_EQ(token, c.token);
            if (c.finite) {
                EXPECT_NEAR(logProb, logSoftmax(values, c.token, 1.0f), 1e-4);
            } else {
                EXPECT_EQ(logProb, kForbidden);
            }
        }
    }
}

TEST(GreedyTokenSamplerTest, TopKDrawFollowsTheScaledProbabilitiesOfTheKBestTokens) {
    // The four probabilities add up to 1 and the fifth is negligible, so the softmax gives them
    // back unchanged. The top three are ids 1, 3 and 2.
    const std::vector<float> values{std::log(0.1f), std::log(0.4f), std::log(0.2f), std::log(0.3f), -50.0f};
    GreedyTokenSampler sampler(1.0f, kEnd, withTopK(3), seeded(42));
    std::map<int, int> counts;
    const int draws = 20000;
    for (int i = 0; i < draws; ++i) {
        const auto [token, logProb] = sampler.sample(logitsOf(values));
        ++counts[token];
        EXPECT_NEAR(logProb, logSoftmax(values, token, 1.0f), 1e-5) << "its own, not renormalised, probability";
    }
    EXPECT_EQ(counts.count(0), 0u) << "outside the top 3";
    EXPECT_EQ(counts.count(4), 0u);
    // Within the top 3 (0.4, 0.3, 0.2 of a 0.9 total).
    EXPECT_NEAR(counts[1] / double(draws), 0.4 / 0.9, 0.02);
    // With 20000 draws the standard deviation of a share is about 0.0035, so 0.02 leaves more than
    // five of them. The fixed seed makes the outcome repeatable as well.
    EXPECT_NEAR(counts[3] / double(draws), 0.3 / 0.9, 0.02);
    EXPECT_NEAR(counts[2] / double(draws), 0.2 / 0.9, 0.02);

    // The same seed gives the same sequence of draws.
    GreedyTokenSampler first(0.7f, kEnd, withTopK(3), seeded(7)), second(0.7f, kEnd, withTopK(3), seeded(7));
    // The two samplers own separate engines with equal seeds, so they agree only if each draw uses
    // up the same amount of randomness.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(first.sample(logitsOf(values)).first, second.sample(logitsOf(values)).first);
}

TEST(GreedyTokenSamplerTest, TopOneAtATemperatureTakesTheBestTokenWithItsScaledLogProbability) {
    const std::vector<float> values{1.0f, 2.0f, 0.0f};
    GreedyTokenSampler cool(0.2f, kEnd, withTopK(1), seeded(3));
    GreedyTokenSampler warm(1.0f, kEnd, withTopK(1), seeded(3));
    // With one candidate the token is fixed and only the scale differs. At 0.2 the logits 1, 2, 0
    // become 5, 10, 0, giving about -0.007; at 1.0 the result is about -0.41.
    const auto [coolToken, coolLogProb] = cool.sample(logitsOf(values));
    const auto [warmToken, warmLogProb] = warm.sample(logitsOf(values));
    EXPECT_EQ(coolToken, 1);
    EXPECT_EQ(warmToken, 1);
    EXPECT_NEAR(coolLogProb, logSoftmax(values, 1, 0.2f), 1e-5);
    // Renormalising over the single token kept would give log(1) = 0. The probability has to be
    // taken over the whole vocabulary.
    EXPECT_NE(coolLogProb, 0.0f);
    EXPECT_GT(coolLogProb, warmLogProb) << "the same token is more certain at a lower temperature";
}

// The temperature shapes the draw only: the log probability a sequence records is the chosen
// token's in the plain log-softmax, the same number at every temperature.
TEST(GreedyTokenSamplerTest, UpdateRecordsTheUntemperedLogProbabilityAtEveryTemperature) {
    // The last logit stands for a suppressed token. With a top K of 3, the candidates are ids 1, 3
    // and 0.
    const std::vector<float> values{1.0f, 2.5f, 0.0f, 2.0f, -std::numeric_limits<float>::infinity()};
    for (const float temperature : {0.0f, 0.2f, 0.5f, 1.0f}) {
        SCOPED_TRACE(temperature);
        GreedyTokenSampler sampler(temperature, kEnd, withTopK(3), seeded(11));
        for (int i = 0; i < 40; ++i) {
            const auto draw = sampler.draw(logitsOf(values));
            EXPECT_NE(draw.token, 4) << "a suppressed token is never drawn";
            EXPECT_NEAR(draw.logProb, logSoftmax(values, draw.token, 1.0f), 1e-5);
            // Temperature 0 cannot be used as a divisor, so there the sampled log probability is
            // expected to equal the plain one.
            const float scale = temperature == 0.0f ? 1.0f : temperature;
            EXPECT_NEAR(draw.sampledLogProb, logSoftmax(values, draw.token, scale), 1e-5);

            // This is a second, separate draw, so its token may differ from the one above. The
            // expected value is therefore computed from the token that update itself appended.
            const auto updated = sampler.update({7}, logitsOf(values), {-0.25f});
            ASSERT_EQ(updated.logProbs.size(), 2u);
            EXPECT_NEAR(updated.logProbs[1], logSoftmax(values, updated.tokens[1], 1.0f), 1e-5);
        }
    }
}

TEST(GreedyTokenSamplerTest, UpdateAndFinalizeCloseTheSequenceAtTheEndToken) {
    // One element more than the end token's id, so that this id is a valid index.
    std::vector<float> values(kEnd + 1, 0.0f);
    values[kEnd] = 10.0f;
    GreedyTokenSampler sampler(0.0f, kEnd, DecodingOptions(), seeded(1));
    // The end token is appended together with its log probability, which keeps both lists the same
    // length, and the sequence is marked completed.
    const auto ended = sampler.update({1, 2}, logitsOf(values), {-0.1f, -0.2f});
    EXPECT_EQ(ended.tokens, (std::vector<int>{1, 2, kEnd}));
    EXPECT_EQ(ended.logProbs.size(), 3u);
    EXPECT_TRUE(ended.completed);

    values[kEnd] = 0.0f;
    values[9] = 10.0f;
    // 300 tokens exceed the default sampleLength of 224, yet the result is not completed: only
    // drawing the end token completes it here.
    std::vector<int> tokens(300, 9);
    const auto going = sampler.update(tokens, logitsOf(values), std::vector<float>(300, 0.0f));
    EXPECT_FALSE(going.completed) << "no length rule in the sampler";

    // A sequence that already ends with the end token is returned unchanged. Otherwise the token
    // is added with a log probability of 0, and this holds for an empty sequence too.
    EXPECT_EQ(sampler.finalize({1, kEnd}, {-0.5f, -0.1f}), (SamplingResult{{1, kEnd}, {-0.5f, -0.1f}, true}));
    EXPECT_EQ(sampler.finalize({1}, {-0.5f}), (SamplingResult{{1, kEnd}, {-0.5f, 0.0f}, true}));
    EXPECT_EQ(sampler.finalize({}, {}), (SamplingResult{{kEnd}, {0.0f}, true}));
}

TEST(GreedyTokenSamplerTest, UniformDrawsStayBelowTheUpperBound) {
    // A source that always answers the largest word lands exactly on `upper` after rounding in
    // single precision for a wide range; the draw must retry rather than answer it.
    int calls = 0;
    // Answers the largest word twice and then 0, so the third call is the first one that can give
    // an acceptable value.
    GreedyTokenSampler sampler(1.0f, kEnd, DecodingOptions(), [&calls]() -> std::uint32_t {
        return ++calls < 3 ? 0xFFFFFFFFu : 0u;
    });
    // Floats near 1.0e8 are 8 apart, so these bounds are neighbours with nothing between them. A
    // draw just below the top rounds up to the upper bound, and three calls prove that two such
    // draws were rejected.
    const float value = sampler.uniform(1.0e8f, 1.0e8f + 8.0f);
    EXPECT_LT(value, 1.0e8f + 8.0f);
    EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace murmelo
