/*
 * Checks the filters that narrow what a decoder may sample next by writing infinity into the
 * logits of forbidden ids. Each test builds a [1, 1, V] array, hands it to applyFilter with the
 * tokens so far, and counts the forbidden ids afterwards. The filters write into the array they
 * are given, so every applyFilter call here gets a fresh one. For the blank, language and
 * timestamp filters, the number of tokens compared with the sample begin decides whether they act,
 * which is why withPrompt puts the prompt in front of the sampled tokens.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/decoding/language_logits_filter.h"
#include "engine/decoding/suppress_blank_filter.h"
#include "engine/decoding/suppress_tokens_filter.h"
#include "engine/decoding/timestamp_rules_filter.h"
#include "tests/engine/decoding_fixtures.h"

namespace murmelo {
namespace {

using test::kSpecial;
using test::ts;

constexpr int V = test::kVocabulary;
// Timestamp ids fill the half-open range [T, V), so ids below T are text and special tokens.
const int T = kSpecial.timeTokenBegin;
// Four tokens, to match the sampleBegin of 4 used below: the task token is at index 2 and <|0.00|>
// at index 3, so index 4 is the first sampled position.
const std::vector<int> kPrompt{kSpecial.startOfTranscriptToken, kSpecial.englishToken, kSpecial.transcribeToken, T};

MLMultiArray flatLogits(float value = 0.0f) { return MLMultiArray::initFilled({1, 1, V}, MLMultiArrayDataType::Float32, value); }

// Infinity of either sign counts as forbidden. A very low but finite logit, such as the -30 used
// further down, still counts as allowed.
bool forbidden(const MLMultiArray& logits, int id) { return std::isinf(logits.number(static_cast<std::size_t>(id))); }

// Forbidden ids in [lower, upper), counted.
int forbiddenIn(const MLMultiArray& logits, int lower, int upper) {
    int count = 0;
    for (int id = lower; id < upper; ++id) count += forbidden(logits, id) ? 1 : 0;
    return count;
}

std::vector<int> withPrompt(std::vector<int> sampled) {
    std::vector<int> tokens = kPrompt;
    tokens.insert(tokens.end(), sampled.begin(), sampled.end());
    return tokens;
}

TEST(LogitsFiltersTest, SuppressTokensForbidsItsListAtEveryStepAndAnswersTheSameArray) {
    SuppressTokensFilter filter({5, 7, 220});
    auto logits = flatLogits();
    // The empty token list shows that this filter has no sample begin to wait for.
    const auto answered = filter.applyFilter(logits, {});
    // The edit happens in place, so the checks can read logits instead of the returned array.
    EXPECT_TRUE(answered.sharesStorageWith(logits));
    EXPECT_EQ(forbiddenIn(logits, 0, V), 3);
    EXPECT_TRUE(forbidden(logits, 5) && forbidden(logits, 7) && forbidden(logits, 220));

    auto untouched = flatLogits();
    SuppressTokensFilter({}).applyFilter(untouched, withPrompt({1, 2}));
    EXPECT_EQ(forbiddenIn(untouched, 0, V), 0);
}

TEST(LogitsFiltersTest, SuppressBlankActsOnlyWhenTheFirstTokenIsAboutToBeSampled) {
    SuppressBlankFilter filter(kSpecial, 4);
    for (std::size_t count : {3u, 4u, 5u}) {
        auto logits = flatLogits();
        // The token values are all 1, so only their number can make the filter act.
        filter.applyFilter(logits, std::vector<int>(count, 1));
        const bool acts = count == 4;
        EXPECT_EQ(forbidden(logits, kSpecial.whitespaceToken), acts) << count;
        EXPECT_EQ(forbidden(logits, kSpecial.endToken), acts) << count;
        EXPECT_EQ(forbiddenIn(logits, 0, V), acts ? 2 : 0) << count;
    }
}

TEST(LogitsFiltersTest, LanguageFilterLeavesOnlyLanguageTokensFromItsSampleBegin) {
    const std::set<int> languages{50259, 50260, 50261};
    LanguageLogitsFilter filter(languages, V, 1);
    // The three languages are the only ids of the vocabulary left out of this list.
    EXPECT_EQ(filter.nonLanguageTokenIndexes().size(), static_cast<std::size_t>(V - 3));

    auto before = flatLogits();
    filter.applyFilter(before, {});
    EXPECT_EQ(forbiddenIn(before, 0, V), 0);

    // Unlike the blank filter, this one keeps acting past its sample begin: with a begin of 1 it
    // masks at one token and at two.
    for (std::size_t count : {1u, 2u}) {
        auto logits = flatLogits();
        filter.applyFilter(logits, std::vector<int>(count, kSpecial.startOfTranscriptToken));
        EXPECT_EQ(forbiddenIn(logits, 0, V), V - 3);
        for (int id : languages) EXPECT_FALSE(forbidden(logits, id));
    }
    EXPECT_THROW(LanguageLogitsFilter(languages, -1, 0), std::invalid_argument);
}

TEST(LogitsFiltersTest, EffectiveSampleBeginFollowsTheTaskTokenOnMultilingualModels) {
    // The task token is at index 2 of the prompt, so one past it is 3, and max(3, 4) gives 4.
    TimestampRulesFilter begin4(kSpecial, 4, std::nullopt, true);
    EXPECT_EQ(begin4.effectiveSampleBegin(kPrompt), 4) << "the larger of one past the task token and sampleBegin";
    TimestampRulesFilter begin3(kSpecial, 3, std::nullopt, true);
    EXPECT_EQ(begin3.effectiveSampleBegin({kSpecial.startOfTranscriptToken, kSpecial.englishToken, kSpecial.transcribeToken}), 3);
    // Here the task token is at index 1, so one past it is 2 and the sampleBegin of 3 wins.
    EXPECT_EQ(begin3.effectiveSampleBegin({kSpecial.startOfTranscriptToken, kSpecial.translateToken}), 3);
    TimestampRulesFilter begin1(kSpecial, 1, std::nullopt, true);
    // With a sampleBegin of 1 the task token decides instead: max(3, 1) is 3.
    EXPECT_EQ(begin1.effectiveSampleBegin({kSpecial.startOfTranscriptToken, kSpecial.englishToken, kSpecial.transcribeToken}), 3);
    EXPECT_EQ(begin3.effectiveSampleBegin({}), std::nullopt);
    // The task token is at index 3, one further than in the normal prompt, and is no longer found.
    // The answer is then nullopt, not the plain sampleBegin.
    const std::vector<int> lateTask{kSpecial.startOfTranscriptToken, 1, 2, kSpecial.transcribeToken, T};
    EXPECT_EQ(begin3.effectiveSampleBegin(lateTask), std::nullopt);

    // Without a task token in reach the filter does nothing at all.
    auto logits = flatLogits();
    begin3.applyFilter(logits, lateTask);
    EXPECT_EQ(forbiddenIn(logits, 0, V), 0);

    // With the multilingual flag off, the tokens are not searched and sampleBegin comes back as it
    // is, even for an empty list.
    TimestampRulesFilter english(kSpecial, 2, std::nullopt, false);
    EXPECT_EQ(english.effectiveSampleBegin(lateTask), 2);
    EXPECT_EQ(english.effectiveSampleBegin({}), 2);
}

// Logits where text clearly outweighs the timestamps, so the probability rule stays quiet.
MLMultiArray textLeaning() {
    // Text stays at 0 and timestamps drop to -10. Since e^-10 is about 0.000045, some 22,000
    // timestamps would be needed to match a single text token.
    auto logits = flatLogits();
    logits.fillLastDimension(T, V, -10.0f);
    return logits;
}

// Each rule of the timestamp grammar.
TEST(LogitsFiltersTest, TimestampRulesFollowTheGrammar) {
    const int a = 11, b = 12;
    struct Case {
        const char* name;
        std::vector<int> sampled;
        int textForbidden;              // forbidden ids among 0 ..< endToken
        bool endAllowed;
        std::pair<int, int> forbiddenTimestamps;  // [lower, upper) of forbidden timestamp ids
    };
    // The ranges are half-open, and {T, T} means that no timestamp is forbidden. After text and
    // ts(1.0), the range stops before ts(1.0), so that same timestamp may be repeated to form a
    // pair. After ts(1.0) and text, it includes ts(1.0), so the next one must be strictly later.
    const Case cases[] = {
        {"only the prompt", {}, 0, true, {T, T}},
        {"text then a timestamp: text and earlier timestamps forbidden", {a, ts(1.0)}, kSpecial.endToken, true, {T, ts(1.0)}},
        {"two timestamps in a row: no timestamp may follow", {a, ts(1.0), ts(1.0)}, 0, true, {T, V}},
        {"a timestamp then text: later timestamps only", {ts(1.0), a}, 0, true, {T, ts(1.0) + 1}},
        {"a single sampled timestamp: no timestamp next", {ts(0.5)}, 0, true, {T, V}},
        {"text only: later timestamps than the prompt's <|0.00|>", {a, b}, 0, true, {T, T + 1}},
    };
    TimestampRulesFilter filter(kSpecial, 4, std::nullopt, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto logits = textLeaning();
        filter.applyFilter(logits, withPrompt(c.sampled));
        EXPECT_TRUE(forbidden(logits, kSpecial.noTimestampsToken));
        EXPECT_EQ(forbiddenIn(logits, 0, kSpecial.endToken), c.textForbidden);
        EXPECT_EQ(!forbidden(logits, kSpecial.endToken), c.endAllowed);
        const auto [lower, upper] = c.forbiddenTimestamps;
        // The count and the checks on both ends work together: the count alone would also accept a
        // range of the right size in the wrong place.
        EXPECT_EQ(forbiddenIn(logits, T, V), upper - lower);
        if (upper > lower) {
            EXPECT_TRUE(forbidden(logits, lower));
            EXPECT_TRUE(forbidden(logits, upper - 1));
        }
        // An upper bound of V lies one past the last logit, so there is no neighbour to read.
        if (upper < V) {
            EXPECT_FALSE(forbidden(logits, upper));
        }
    }

    // Before sampling begins nothing at all is written.
    auto early = textLeaning();
    // Three tokens are one short of the sampleBegin of 4.
    filter.applyFilter(early, {kSpecial.startOfTranscriptToken, kSpecial.englishToken, kSpecial.transcribeToken});
    EXPECT_EQ(forbiddenIn(early, 0, V), 0);
    // With all logits equal, the summed timestamps outweigh any one text token, so the probability
    // rule would show itself here if it ran.
    auto flat = flatLogits();
    filter.applyFilter(flat, {kSpecial.startOfTranscriptToken, kSpecial.englishToken, kSpecial.transcribeToken});
    EXPECT_EQ(forbiddenIn(flat, 0, V), 0) << "not even the probability rule before sampling begins";
}

// The first timestamp of a window stays within the cap, and a timestamp that took the place of
// the prompt's <|0.00|> bounds the ones after it.
TEST(LogitsFiltersTest, TimestampRulesCapTheFirstTimestampAndCountThePromptsTimestamp) {
    const int a = 11;
    // As long as kPrompt, so sampling still begins at index 4, but ts(0.6) stands where <|0.00|>
    // was.
    const std::vector<int> replaced{kSpecial.startOfTranscriptToken, kSpecial.englishToken, kSpecial.transcribeToken, ts(0.6)};
    struct Case {
        const char* name;
        std::optional<int> maxInitialTimestampIndex;
        std::vector<int> tokens;
        std::pair<int, int> forbiddenTimestamps;  // [lower, upper)
    };
    // A cap of 50 keeps timestamps up to ts(1.0), which is T + 50, and forbids the rest. In the
    // second case the timestamps before ts(0.6) stay allowed, because at the first position only
    // the cap applies. Once text has been sampled, ts(0.6) becomes the lower bound and the cap no
    // longer matters.
    const Case cases[] = {
        {"first position, capped at one second", 50, kPrompt, {ts(1.0) + 1, V}},
        {"first position after a replaced timestamp, capped too", 50, replaced, {ts(1.0) + 1, V}},
        {"first position without a cap", std::nullopt, kPrompt, {T, T}},
        {"text after a replaced timestamp: only later timestamps", 50, {replaced[0], replaced[1], replaced[2], replaced[3], a},
         {T, ts(0.6) + 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimestampRulesFilter filter(kSpecial, 4, c.maxInitialTimestampIndex, true);
        auto logits = textLeaning();
        filter.applyFilter(logits, c.tokens);
        const auto [lower, upper] = c.forbiddenTimestamps;
        EXPECT_EQ(forbiddenIn(logits, T, V), upper - lower);
        if (upper > lower) {
            EXPECT_TRUE(forbidden(logits, lower));
        }
        // The last timestamp within the cap must survive. Ranges that start at T are skipped
        // because T - 1 is not a timestamp.
        if (lower > T) {
            EXPECT_FALSE(forbidden(logits, lower - 1));
        }
        if (upper < V) {
            EXPECT_FALSE(forbidden(logits, upper));
        }
        EXPECT_EQ(forbiddenIn(logits, 0, kSpecial.endToken), 0);
    }
}

TEST(LogitsFiltersTest, DominantTimestampMassForcesATimestamp) {
    TimestampRulesFilter filter(kSpecial, 4, std::nullopt, true);
    // Text tokens far below; the timestamps' summed mass beats the best text token.
    auto logits = flatLogits(-30.0f);
    logits.setNumber(5, 1.0);
    // Ten timestamps at 0 sum to 10, against e^1, about 2.7, for the best text token. One
    // timestamp alone would lose with 1 against 2.7, so this passes only if the masses are summed.
    for (int id = T; id < T + 10; ++id) logits.setNumber(static_cast<std::size_t>(id), 0.0);
    filter.applyFilter(logits, kPrompt);
    // Everything below T is forbidden, the end token and the other special tokens included.
    EXPECT_EQ(forbiddenIn(logits, 0, T), T);
    EXPECT_FALSE(forbidden(logits, T + 3));

    // One clearly better text token keeps text allowed.
    auto text = flatLogits(-30.0f);
    // Now e^5 is about 148 against the same sum of 10.
    text.setNumber(5, 5.0);
    for (int id = T; id < T + 10; ++id) text.setNumber(static_cast<std::size_t>(id), 0.0);
    filter.applyFilter(text, kPrompt);
    EXPECT_FALSE(forbidden(text, 5));
}

TEST(LogitsFiltersTest, TimestampMassEqualToTheBestTextTokenDoesNotDominate) {
    // Two timestamps at log(0.5) each sum to exactly the text token's probability.
    auto logits = flatLogits(-std::numeric_limits<float>::infinity());
    logits.setNumber(7, 0.0);
    logits.setNumber(static_cast<std::size_t>(T), std::log(0.5));
    logits.setNumber(static_cast<std::size_t>(T + 1), std::log(0.5));
    EXPECT_FALSE(TimestampRulesFilter::timestampProbabilityDominates(logits, T));
    // Adds e^-1, about 0.37, which lifts the timestamps to 1.37 against 1. The comparison is
    // strict, so the tie before it did not count.
    logits.setNumber(static_cast<std::size_t>(T + 2), -1.0);
    EXPECT_TRUE(TimestampRulesFilter::timestampProbabilityDominates(logits, T));
    // A split point outside the vocabulary cannot be judged.
    EXPECT_FALSE(TimestampRulesFilter::timestampProbabilityDominates(logits, V + 5));
}

}  // namespace
}  // namespace murmelo
