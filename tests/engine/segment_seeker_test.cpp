/*
 * Tests how the decoded tokens of one audio window become timed segments, and how words get their
 * own times. The first half feeds hand-made token lists to segmentWindow and checks the cuts, the
 * clamped times, the silence rule and the proposed next seek. The second half takes the word steps
 * one by one: the alignment path, the duration limits, the joining of punctuation and the handing
 * out of words to segments. Seeks and window lengths are sample counts at 16000 per second, while
 * timestamps count seconds from the window's start, so a window at 32000 adds 2 s.
 */
#include "engine/decoding/segment_seeker.h"

#include <gtest/gtest.h>

#include "engine/constants.h"
#include "engine/whisper_error.h"
#include "tests/engine/decoding_fixtures.h"

namespace murmelo {
namespace {

using test::kSpecial;
using test::ts;

const int T = kSpecial.timeTokenBegin;
const int eot = kSpecial.endToken;
// Plain text tokens. In the loops over cases below, c is the current case and hides this constant.
constexpr int a = 1, b = 2, c = 3, d = 4;

// Gives each token one log probability entry, so that the tests can check that segments cut both
// lists at the same places. The defaults describe confident speech.
DecodingResult resultOf(std::vector<int> tokens, float avgLogProb = -0.2f, float noSpeechProb = 0.0f) {
    DecodingResult result;
    // This loop has to run before the move below, which leaves the parameter without its tokens.
    for (int token : tokens) result.tokenLogProbs.push_back({{token, -0.1f}});
    result.tokens = std::move(tokens);
    result.avgLogProb = avgLogProb;
    result.noSpeechProb = noSpeechProb;
    return result;
}

// Switches off the silence rule, so that a window is segmented whatever its probabilities are.
DecodingOptions noThresholds() {
    DecodingOptions options;
    options.noSpeechThreshold = std::nullopt;
    options.logProbThreshold = std::nullopt;
    return options;
}

// Expected times are absolute seconds in the audio, not relative to the window.
struct Span {
    float start, end;
    std::size_t tokenCount;
};

// Two equal timestamps in a row close one segment and open the next. With such a pair present, the
// next seek is the last closing timestamp: 32000 + 4 * 16000 = 96000 in the first case. Without a
// pair, or with text after the last one, the seek moves a whole window, 32000 + 480000 = 512000,
// even if a lone timestamp closes the text earlier.
TEST(SegmentSeekerTest, WindowsAreCutAtTimestampPairsAndProposeTheNextSeek) {
    struct Case {
        const char* name;
        std::vector<int> tokens;
        std::vector<Span> segments;
        int nextSeek;
    };
    const Case cases[] = {
        {"two closed segments", {ts(0), a, b, ts(2), ts(2), c, ts(4), eot}, {{2, 4, 4}, {4, 6, 3}}, 96000},
        {"text running to the window's end ends with the window",
         {ts(0), a, ts(2), ts(2), c, d, eot}, {{2, 4, 3}, {4, 32, 4}}, 512000},
        {"an unfinished trailing pair starts the next window", {ts(0), a, ts(2), ts(2), c, ts(5), ts(5), eot},
         {{2, 4, 3}, {4, 7, 3}}, 32000 + 80000},
        {"a lone pair at zero proposes the current seek", {ts(0), ts(0), eot}, {{2, 2, 1}}, 32000},
        {"no pair, closing timestamp", {ts(0), a, b, ts(3), eot}, {{2, 5, 5}}, 512000},
        {"no pair, no closing timestamp", {ts(0), a, b, eot}, {{2, 32, 4}}, 512000},
    };
    SegmentSeeker seeker;
    test::FakeTokenizer tokenizer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 7 is the id of the first segment, and later segments count up from it. The window
        // starts at sample 32000 and is 480000 samples, or 30 s, long.
        const auto [next, segments] = seeker.segmentWindow(resultOf(c.tokens), noThresholds(), 7, 32000, 480000, 16000, T,
                                                           kSpecial.specialTokenBegin, tokenizer);
        EXPECT_EQ(next, c.nextSeek);
        ASSERT_TRUE(segments);
        ASSERT_EQ(segments->size(), c.segments.size());
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            const auto& s = (*segments)[i];
            EXPECT_EQ(s.id, 7 + static_cast<int>(i));
            EXPECT_EQ(s.seek, 32000);
            EXPECT_FLOAT_EQ(s.start, c.segments[i].start);
            EXPECT_FLOAT_EQ(s.end, c.segments[i].end);
            EXPECT_EQ(s.tokens.size(), c.segments[i].tokenCount);
            EXPECT_EQ(s.tokenLogProbs.size(), s.tokens.size());
            EXPECT_EQ(s.text, tokenizer.decode(s.tokens));
        }
    }
}

// The window covers 2 s to 3.5 s, so a closing timestamp of 3 s, which would mean 5 s in the
// audio, is cut back to 3.5 s. The cut applies to starts as well: the third segment of the fourth
// case would open at 4 s and comes out empty at 3.5 s. In the last case the end would be 2.5 s,
// before the start at 3 s, and is raised to that start.
TEST(SegmentSeekerTest, TimestampsInThePaddingEndAtTheWindowsAudio) {
    // A 1.5 s window at 2 s: the model's timestamps may point past its audio.
    struct Case {
        const char* name;
        std::vector<int> tokens;
        std::vector<Span> segments;
    };
    const Case cases[] = {
        {"no pair, closing timestamp after the audio", {ts(0), a, b, ts(3), eot}, {{2, 3.5f, 5}}},
        {"pairs, last closing timestamp after the audio", {ts(0), a, ts(1), ts(1), b, ts(2), eot}, {{2, 3, 3}, {3, 3.5f, 3}}},
        {"text running on", {ts(0), a, ts(1), ts(1), c, d, eot}, {{2, 3, 3}, {3, 3.5f, 4}}},
        {"a segment wholly after the audio starts and ends at the audio's end",
         {ts(0), a, ts(1), ts(1), b, ts(2), ts(2), c, ts(3), eot},
         {{2, 3, 3}, {3, 3.5f, 3}, {3.5f, 3.5f, 3}}},
        {"a closing timestamp before the opening one never inverts the segment",
         {ts(0), a, ts(1), ts(1), b, ts(0.5), eot},
         {{2, 3, 3}, {3, 3, 3}}},
    };
    SegmentSeeker seeker;
    test::FakeTokenizer tokenizer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [next, segments] = seeker.segmentWindow(resultOf(c.tokens), noThresholds(), 0, 32000, 24000, 16000, T,
                                                           kSpecial.specialTokenBegin, tokenizer);
        ASSERT_TRUE(segments);
        ASSERT_EQ(segments->size(), c.segments.size());
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            EXPECT_FLOAT_EQ((*segments)[i].start, c.segments[i].start) << i;
            EXPECT_FLOAT_EQ((*segments)[i].end, c.segments[i].end) << i;
        }
    }
}

// A window counts as silent when the no-speech probability is above its threshold and the average
// log probability is below its own. Silence gives no segment list at all, not an empty one, and
// the seek still moves on by the full 480000 samples.
TEST(SegmentSeekerTest, SilentWindowsYieldNoSegmentsAndMoveAWholeWindow) {
    SegmentSeeker seeker;
    test::FakeTokenizer tokenizer;
    DecodingOptions options;
    options.noSpeechThreshold = 0.6f;
    options.logProbThreshold = -1.0f;
    const std::vector<int> tokens{ts(0), a, ts(1), eot};
    auto segment = [&](const DecodingOptions& o, float avg, float noSpeech) {
        return seeker.segmentWindow(resultOf(tokens, avg, noSpeech), o, 0, 32000, 480000, 16000, T,
                                    kSpecial.specialTokenBegin, tokenizer);
    };
    const auto silent = segment(options, -1.5f, 0.7f);
    EXPECT_EQ(silent.first, 512000);
    EXPECT_FALSE(silent.second);
    EXPECT_TRUE(segment(options, -0.5f, 0.7f).second) << "confident text is kept";
    EXPECT_TRUE(segment(options, -1.5f, 0.5f).second) << "speech probable";
    // With no log probability threshold the no-speech probability decides alone, so the confident
    // text that was kept above is now dropped.
    DecodingOptions noLogProb = options;
    noLogProb.logProbThreshold = std::nullopt;
    EXPECT_FALSE(segment(noLogProb, -0.5f, 0.7f).second);
}

TEST(SegmentSeekerTest, SkippingSpecialTokensChangesOnlyTheText) {
    SegmentSeeker seeker;
    test::FakeTokenizer tokenizer;
    DecodingOptions options = noThresholds();
    options.skipSpecialTokens = true;
    // The two timestamps and the end token vanish from the text but stay among the five tokens.
    const auto [next, segments] = seeker.segmentWindow(resultOf({ts(0), a, b, ts(3), eot}), options, 0, 0, 480000, 16000, T,
                                                       kSpecial.specialTokenBegin, tokenizer);
    ASSERT_TRUE(segments);
    EXPECT_EQ((*segments)[0].text, " hello world");
    EXPECT_EQ((*segments)[0].tokens.size(), 5u);
}

// Rows stand for tokens and columns for audio frames. Each peak marks a cell that the alignment
// path should pass through.
MLMultiArray matrixOf(int rows, int columns, const std::vector<std::pair<int, int>>& peaks) {
    MLMultiArray m({rows, columns}, MLMultiArrayDataType::Float32);
    for (const auto& [r, c] : peaks) m.setNumberAt({r, c}, 1.0);
    return m;
}

TEST(SegmentSeekerTest, DynamicTimeWarpingFindsTheDiagonalAndBreaksTiesAlongFrames) {
    const auto [oneText, oneTime] = SegmentSeeker::alignTokensToFrames(matrixOf(1, 1, {}));
    EXPECT_EQ(oneText, std::vector<int>{0});
    EXPECT_EQ(oneTime, std::vector<int>{0});

    // Without peaks no path is better than another. The expected path is (0,0), (1,0), (1,1):
    // traced back from the end, it steps along the frames before it steps to the earlier token.
    const auto [tieText, tieTime] = SegmentSeeker::alignTokensToFrames(matrixOf(2, 2, {}));
    EXPECT_EQ(tieText, (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(tieTime, (std::vector<int>{0, 0, 1}));

    const std::vector<std::pair<int, int>> peaks{{0, 1}, {1, 4}, {2, 8}};
    const auto [text, time] = SegmentSeeker::alignTokensToFrames(matrixOf(3, 10, peaks));
    ASSERT_EQ(text.size(), time.size());
    EXPECT_EQ(text.front(), 0);
    EXPECT_EQ(time.front(), 0);
    EXPECT_EQ(text.back(), 2);
    EXPECT_EQ(time.back(), 9);
    // Neither index may go backwards, since later tokens cannot be spoken before earlier ones.
    for (std::size_t k = 1; k < text.size(); ++k) {
        EXPECT_GE(text[k], text[k - 1]);
        EXPECT_GE(time[k], time[k - 1]);
    }
    for (const auto& [row, column] : peaks) {
        bool visited = false;
        for (std::size_t k = 0; k < text.size(); ++k) visited |= text[k] == row && time[k] == column;
        EXPECT_TRUE(visited) << row << "," << column;
    }

    // A one-dimensional array has no token and frame axes to walk, so it is refused with an
    // exception.
    EXPECT_THROW(SegmentSeeker::alignTokensToFrames(MLMultiArray({3}, MLMultiArrayDataType::Float32)), WhisperError);
}

TEST(SegmentSeekerTest, WordDurationStatisticsAndLongWordClamping) {
    // Lays the words end to end, so that each duration has to be recovered as end minus start.
    auto wordsLasting = [](const std::vector<float>& durations) {
        std::vector<WordTiming> words;
        float t = 0;
        for (float d : durations) {
            words.push_back({"w", {1}, t, t + d, 1.0f});
            t += d;
        }
        return words;
    };
    struct Case {
        std::vector<float> durations;
        float median, maxDuration;
    };
    // The maximum is twice the median. For an even count the upper of the two middle values is
    // taken, so 0.1, 0.2, 0.3, 0.4 gives 0.3. The median is capped at 0.7, which is why the third
    // case reports 0.7 and not 0.9. An empty list gives zeros.
    const Case cases[] = {{{0.1f, 0.3f, 0.2f, 0.0f}, 0.2f, 0.4f}, {{0.1f, 0.2f, 0.3f, 0.4f}, 0.3f, 0.6f},
                          {{0.9f, 1.2f, 0.8f}, 0.7f, 1.4f}, {{0.0f}, 0.0f, 0.0f}, {{}, 0.0f, 0.0f}};
    for (const auto& c : cases) {
        const auto [median, maxDuration] = SegmentSeeker::wordDurationStatistics(wordsLasting(c.durations));
        EXPECT_FLOAT_EQ(median, c.median);
        EXPECT_FLOAT_EQ(maxDuration, c.maxDuration);
    }

    // The last three words each last 2 s against a limit of 0.4 s. The full stop is cut to 0.2 +
    // 0.4 = 0.6, and the word after it starts at 4.2 - 0.4 = 3.8.
    std::vector<WordTiming> words{{" one", {1}, 0.0f, 0.2f, 1}, {".", {5}, 0.2f, 2.2f, 1}, {" two", {2}, 2.2f, 4.2f, 1},
                                  {" three", {3}, 4.2f, 6.2f, 1}};
    const auto clamped = SegmentSeeker::clampLongWordsAtSentenceEnds(words, 0.4f);
    EXPECT_FLOAT_EQ(clamped[1].end, 0.6f) << "a long full stop ends maxDuration after its start";
    EXPECT_FLOAT_EQ(clamped[2].start, 3.8f) << "the long word after it starts maxDuration before its end";
    EXPECT_FLOAT_EQ(clamped[3].start, 4.2f) << "other long words stay";
    EXPECT_FLOAT_EQ(clamped[3].end, 6.2f);
}

TEST(SegmentSeekerTest, PunctuationJoinsItsNeighbours) {
    const std::string leading = Constants::leadingPunctuation, trailing = Constants::trailingPunctuation;
    auto w = [](std::string text, int token, float start, float end) { return WordTiming{text, {token}, start, end, 0.5f}; };
    auto texts = [](const std::vector<WordTiming>& words) {
        std::vector<std::string> out;
        for (const auto& word : words) out.push_back(word.word);
        return out;
    };

    // The opening bracket joins the word after it. Its text and token go in front, but the merged
    // word keeps the start of the spoken word, 1, and not that of the bracket, 0.
    const auto opened = SegmentSeeker::mergePunctuation({w(" (", 6, 0, 1), w(" hello", 1, 1, 2)}, leading, trailing);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].word, " ( hello");
    EXPECT_EQ(opened[0].tokens, (std::vector<int>{6, 1}));
    EXPECT_FLOAT_EQ(opened[0].start, 1);

    // Closing marks join the word before them, several in a row if need be. The end stays at 1, so
    // the time of the marks is not added.
    const auto closed = SegmentSeeker::mergePunctuation({w(" hello", 1, 0, 1), w(",", 4, 1, 2), w("!", 9, 2, 3)}, leading,
                                                        trailing);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].word, " hello,!");
    EXPECT_EQ(closed[0].tokens, (std::vector<int>{1, 4, 9}));
    EXPECT_FLOAT_EQ(closed[0].end, 1);

    EXPECT_EQ(texts(SegmentSeeker::mergePunctuation({w(" hello ", 1, 0, 1), w(",", 4, 1, 2)}, leading, trailing)),
              std::vector<std::string>{" hello "})
        << "after a trailing space the comma stays apart and the clean-up drops it";
    EXPECT_EQ(texts(SegmentSeeker::mergePunctuation({w(" hello ", 1, 0, 1), w(" ,", 4, 1, 2)}, leading, trailing)),
              (std::vector<std::string>{" hello ", " ,"}))
        << "a comma carrying a space is no lone mark";
}

// Word times are relative to the window and the seek is added to them: with 32000 samples, or 2 s,
// " hello" moves from 0.0-0.4 to 2.0-2.4. Probabilities are rounded to two places, 0.912 to 0.91.
// Words are taken in order, and each segment's bounds then follow its words.
TEST(SegmentSeekerTest, WordsAreHandedOutToTheirSegmentsOnce) {
    test::FakeTokenizer tokenizer;
    auto segment = [](std::vector<int> tokens, float start, float end) {
        TranscriptionSegment s;
        s.tokens = std::move(tokens);
        s.start = start;
        s.end = end;
        return s;
    };
    const std::vector<TranscriptionSegment> segments{segment({ts(0), 1, 2, ts(1)}, 2.0f, 3.0f),
                                                     segment({ts(1), eot}, 3.0f, 3.0f), segment({3}, 3.0f, 4.0f)};
    const std::vector<WordTiming> words{{" hello", {1}, 0.0f, 0.4f, 0.912f},
                                        {" world", {2}, 0.4f, 0.9f, 0.5f},
                                        {"<|endoftext|>", {eot}, 0.9f, 1.0f, 1.0f},
                                        {" again", {3}, 1.0f, 1.4f, 0.7f}};
    const auto out = SegmentSeeker::distributeWordsToSegments(segments, words, 32000, tokenizer, 2.0f, 0.4f, 0.8f);
    ASSERT_EQ(out.size(), 3u);
    // The list is set even for a segment that gets no words, which keeps "no words found" apart
    // from "words never computed".
    ASSERT_TRUE(out[0].words && out[1].words && out[2].words);
    ASSERT_EQ(out[0].words->size(), 2u);
    EXPECT_EQ((*out[0].words)[0], (WordTiming{" hello", {1}, 2.0f, 2.4f, 0.91f}));
    EXPECT_FLOAT_EQ(out[0].start, 2.0f);
    EXPECT_FLOAT_EQ(out[0].end, 2.9f) << "the segment ends with its last word";
    EXPECT_TRUE(out[1].words->empty()) << "special tokens only";
    // With no words to follow, the segment keeps the times it came with.
    EXPECT_FLOAT_EQ(out[1].start, 3.0f);
    EXPECT_FLOAT_EQ(out[1].end, 3.0f);
    ASSERT_EQ(out[2].words->size(), 1u) << "the end-token word is consumed without a timing";
    EXPECT_EQ((*out[2].words)[0].word, " again");
    EXPECT_FLOAT_EQ(out[2].start, 3.0f);
    EXPECT_FLOAT_EQ(out[2].end, 3.4f);
}

TEST(SegmentSeekerTest, WordTimingsRejectMalformedWeights) {
    SegmentSeeker seeker;
    test::FakeTokenizer tokenizer;
    TranscriptionSegment s;
    // The segment itself has ordinary text between two timestamps, so the default-constructed
    // weights are what is malformed here.
    s.tokens = {ts(0), 1, 2, ts(1)};
    const DecodingOptions options;
    EXPECT_THROW(seeker.addWordTimings({s}, MLMultiArray(), tokenizer, 0, 480000, "", "", 0, options, {}), WhisperError);
}

}  // namespace
}  // namespace murmelo
