#include "engine/decoding/transcribe_task.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>

#include "engine/decoding/decoding_inputs.h"
#include "engine/decoding/segment_seeker.h"
#include "engine/models/audio_encoder.h"
#include "engine/models/feature_extractor.h"
#include "engine/models/text_decoder_context_prefill.h"
#include "engine/models/whisper_tokenizer_wrapper.h"
#include "engine/support/logging.h"
#include "tests/engine/decoding_fixtures.h"
#include "tests/engine/tiny_model_parts.h"
#include "tests/engine/whisper_vocabularies.h"
#include "tests/support/temp_dir.h"
#include "tools/tiny_model_generator.h"

namespace murmelo {
namespace {

using test::kSpecial;
using test::ScriptedDecoderModel;
using test::ScriptedLogits;
using test::ScriptedStep;
using test::ts;

const int SOT = kSpecial.startOfTranscriptToken;
const int EOT = kSpecial.endToken;
constexpr int hello = 1, world = 2, again = 3;

// Collects the engine's log lines at info level and above while it lives.
class LogCapture {
public:
    explicit LogCapture(Logging::LogLevel level = Logging::LogLevel::info) : previous_(Logging::shared().logLevel()) {
        Logging::shared().setLogLevel(level);
        Logging::shared().setLoggingCallback([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() {
        Logging::shared().setLoggingCallback(std::nullopt);
        Logging::shared().setLogLevel(previous_);
    }
    std::vector<std::string> linesStartingWith(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& line : lines_) {
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        }
        return out;
    }

private:
    Logging::LogLevel previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct TaskFixture {
    std::shared_ptr<test::FakeTokenizer> tokenizer = std::make_shared<test::FakeTokenizer>();
    std::shared_ptr<ScriptedDecoderModel> decoder = std::make_shared<ScriptedDecoderModel>();
    std::shared_ptr<TranscribeTask> task;

    TaskFixture() {
        decoder->setTokenizer(tokenizer);
        decoder->setIsModelMultilingual(true);
        task = std::make_shared<TranscribeTask>(TranscriptionTimings{}, nullptr, nullptr,
                                                std::make_shared<test::CarryingEncoder>(),
                                                std::make_shared<test::CarryingFeatureExtractor>(),
                                                std::make_shared<SegmentSeeker>(), decoder, tokenizer);
        auto engine = std::make_shared<std::mt19937>(1234);
        task->setRandomSource([engine] { return static_cast<std::uint32_t>((*engine)()); });
    }

    // Distinct decodeText calls the model served.
    std::size_t passes() const {
        std::set<int> seen;
        for (const auto& step : decoder->steps) seen.insert(step.pass);
        return seen.size();
    }
};

// Sampled tokens after the four-token prompt [sot, language, task, <|0.00|>].
ScriptedLogits say(const std::vector<int>& tokens, const ScriptedStep& step) {
    const int index = step.position - 3;
    if (index >= 0 && index < static_cast<int>(tokens.size())) return {{tokens[static_cast<std::size_t>(index)], 10.0f}};
    if (index < 0) return {{kSpecial.englishToken, 10.0f}};
    return {{EOT, 10.0f}};
}

// A window without speech: the no-speech token leads at the start of transcript, then unsure
// mumbling.
ScriptedLogits silence(const ScriptedStep& step) {
    if (step.token == SOT) return {{kSpecial.noSpeechToken, 8.0f}, {kSpecial.englishToken, 4.0f}};
    const int index = step.position - 3;
    if (index < 0) return {{kSpecial.englishToken, 10.0f}};
    if (index >= 30) return {{EOT, 10.0f}};
    const int base = 1000 + 7 * index;
    return {{base, 0.0f}, {base + 1, 0.0f}, {base + 2, 0.0f}, {base + 3, 0.0f}};
}

// "hello" leads eight others but only at about -2.0 as the first sampled token: unsure of the
// first word; the later steps follow `rest`.
std::function<ScriptedLogits(const ScriptedStep&)> unsureFirstWord(std::function<ScriptedLogits(const ScriptedStep&)> rest) {
    return [rest = std::move(rest)](const ScriptedStep& step) -> ScriptedLogits {
        if (step.position != 3) return rest(step);
        ScriptedLogits logits{{hello, 0.2f}};
        for (int k = 0; k < 8; ++k) logits.emplace_back(11 + k, 0.0f);
        return logits;
    };
}

// Four equally likely, never repeating tokens at each step: a decoding too unlikely on average.
ScriptedLogits mumble(const ScriptedStep& step) {
    const int index = step.position - 3;
    if (index < 0) return {{kSpecial.englishToken, 10.0f}};
    if (index >= 30) return {{EOT, 10.0f}};
    const int base = 1000 + 7 * index;
    return {{base, 0.0f}, {base + 1, 0.0f}, {base + 2, 0.0f}, {base + 3, 0.0f}};
}

// What a window keeps when its decoding asks for a fallback at every temperature, by reason. A
// result refused for its first token holds no words, so that window is decoded again at every
// temperature without that test, and the other tests choose what it keeps: a sound greedy
// decoding, or, when every temperature repeats itself or is too unlikely, the last temperature's
// answer as for any window; a silent window asks for no fallback and keeps nothing. Six failed
// temperatures are five fallbacks, and the ones decoded again five more.
TEST(TranscribeTaskTest, WhatAWindowKeepsForEachFallbackReason) {
    struct Case {
        const char* reason;
        std::function<ScriptedLogits(const ScriptedStep&)> script;
        std::size_t passes;
        int fallbacks;
        std::optional<float> keptTemperature;  // none: no segments
        std::optional<std::string> text;       // none: whatever the sampler drew
        // The reason of every temperature decoded again without the first-token test; none when
        // the first one passes or the window is not decoded again.
        const char* thenReason = nullptr;
    };
    const Case cases[] = {
        {"firstTokenLogProbThreshold",
         unsureFirstWord([](const ScriptedStep& step) { return say({hello, world, again, ts(2.0)}, step); }), 7, 5,
         0.0f, "hello world again"},
        {"firstTokenLogProbThreshold",
         unsureFirstWord([](const ScriptedStep& step) { return say(std::vector<int>(100, hello), step); }), 12, 10,
         1.0f, std::nullopt, "compressionRatioThreshold"},
        {"firstTokenLogProbThreshold", unsureFirstWord(mumble), 12, 10, 1.0f, std::nullopt, "logProbThreshold"},
        {"compressionRatioThreshold",
         [](const ScriptedStep& step) { return say(std::vector<int>(100, hello), step); }, 6, 5, 1.0f, std::nullopt},
        {"logProbThreshold", mumble, 6, 5, 1.0f, std::nullopt},
        {"silence", silence, 1, 0, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + (c.thenReason ? std::string(", then ") + c.thenReason : std::string()));
        TaskFixture f;
        f.decoder->script = c.script;
        LogCapture log;
        const auto result = f.task->run(test::secondsRamp(10));
        EXPECT_EQ(f.passes(), c.passes);
        EXPECT_EQ(result->timings().totalDecodingFallbacks, c.fallbacks) << "fallbacks, not failed attempts";
        const auto fallbacks = log.linesStartingWith("Fallback #");
        std::vector<std::string> expected;
        for (const char* reason : {c.fallbacks ? c.reason : nullptr, c.thenReason}) {
            for (int i = 1; reason && i <= 6; ++i) {
                expected.push_back("Fallback #" + std::to_string(i) + " (" + reason + ")");
            }
        }
        EXPECT_EQ(fallbacks, expected) << "one line per failed temperature";
        if (c.text) {
            EXPECT_EQ(result->text(), *c.text);
        }
        const auto segments = result->segments();
        if (!c.keptTemperature) {
            EXPECT_TRUE(segments.empty());
            continue;
        }
        ASSERT_EQ(segments.size(), 1u);
        const auto& segment = segments[0];
        EXPECT_FLOAT_EQ(segment.temperature, *c.keptTemperature);
        // The window's average is the kept decoding's: over its sampled tokens, after the
        // four-token prompt, up to and including the end token.
        ASSERT_GT(segment.tokens.size(), 4u);
        ASSERT_EQ(segment.tokens.back(), EOT);
        float sum = 0.0f;
        for (std::size_t i = 4; i < segment.tokens.size(); ++i) sum += segment.tokenLogProbs[i].at(segment.tokens[i]);
        EXPECT_NEAR(segment.avgLogprob, sum / static_cast<float>(segment.tokens.size() - 4), 1e-5f);
    }
}

TEST(TranscribeTaskTest, FallbackStopsAtTheFirstAcceptableTemperature) {
    TaskFixture f;
    f.decoder->script = [](const ScriptedStep& step) {
        if (step.pass < 2) return say(std::vector<int>(100, hello), step);
        return say({hello, world, ts(2.0)}, step);
    };
    const auto result = f.task->run(test::secondsRamp(10));
    EXPECT_EQ(f.passes(), 3u);
    EXPECT_EQ(result->timings().totalDecodingFallbacks, 2);
    ASSERT_EQ(result->segments().size(), 1u);
    EXPECT_FLOAT_EQ(result->segments()[0].temperature, 0.4f);
    EXPECT_EQ(result->text(), "hello world");
}

TEST(TranscribeTaskTest, SilentWindowIsDecodedOnceAndYieldsNothing) {
    TaskFixture f;
    f.decoder->script = silence;
    int callbacks = 0;
    f.task->setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>&) { ++callbacks; });
    const auto result = f.task->run(test::secondsRamp(10));
    EXPECT_EQ(f.passes(), 1u);
    EXPECT_EQ(result->timings().totalDecodingFallbacks, 0);
    EXPECT_TRUE(result->segments().empty()) << "no invented text for a silent window";
    EXPECT_EQ(result->text(), "");
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(f.task->progress()->completedUnitCount(), f.task->progress()->totalUnitCount());
}

// The no-speech rule weighs the window's untempered average log probability: a silent window
// whose mumbling is drawn at T = 0.2 looks sure of itself in the tempered distribution (about
// -0.05 a token here) but not in the model's own (about -1.4).
TEST(TranscribeTaskTest, SilentWindowIsSkippedOnItsUntemperedLogProbabilityAtAnyTemperature) {
    auto mumbling = [](const ScriptedStep& step) -> ScriptedLogits {
        if (step.token == SOT) return {{kSpecial.noSpeechToken, 8.0f}, {kSpecial.englishToken, 4.0f}};
        const int index = step.position - 3;
        if (index < 0) return {{kSpecial.englishToken, 10.0f}};
        if (index >= 30) return {{EOT, 10.0f}};
        const int base = 1000 + 11 * index;  // one favourite among nine, never repeating
        ScriptedLogits logits{{base, 0.0f}};
        for (int k = 1; k <= 8; ++k) logits.emplace_back(base + k, -1.0f);
        return logits;
    };
    for (const float temperature : {0.0f, 0.2f}) {
        SCOPED_TRACE(temperature);
        TaskFixture f;
        f.decoder->script = mumbling;
        DecodingOptions options;
        options.temperature = temperature;
        const auto result = f.task->run(test::secondsRamp(10), options);
        EXPECT_EQ(f.passes(), 1u) << "silence asks for no fallback";
        EXPECT_TRUE(result->segments().empty());
        EXPECT_EQ(result->text(), "");
    }
}

// A window judged silent is skipped with its tokens still in the decoder's cache; the window
// after it decodes from the prefilled state all the same, so its speech keeps its segments and
// times.
TEST(TranscribeTaskTest, SpeechAfterASilentWindowKeepsItsSegmentsAndTimes) {
    for (const bool prefilled : {false, true}) {
        SCOPED_TRACE(prefilled ? "prefilled cache" : "decoded prompt");
        TaskFixture f;
        if (prefilled) {
            f.decoder->prefillLength = 3;
            f.decoder->setPrefillData(std::make_shared<WhisperMLModel>());
        }
        f.decoder->script = [](const ScriptedStep& step) {
            if (step.windowStart == 30) return say({hello, ts(1.0), ts(1.0), world, ts(2.5)}, step);
            return silence(step);
        };
        const auto result = f.task->run(test::secondsRamp(60));
        const auto segments = result->segments();
        ASSERT_EQ(segments.size(), 2u);
        const std::pair<float, float> expected[] = {{30.0f, 31.0f}, {31.0f, 32.5f}};
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_FLOAT_EQ(segments[i].start, expected[i].first) << i;
            EXPECT_FLOAT_EQ(segments[i].end, expected[i].second) << i;
            EXPECT_EQ(segments[i].seek, 30 * 16000) << i;
        }
        EXPECT_EQ(result->text(), "hello world");
        std::set<float> windowStarts;
        for (const auto& step : f.decoder->steps) windowStarts.insert(step.windowStart);
        EXPECT_EQ(windowStarts, (std::set<float>{0, 30, 32})) << "silence, speech, silence again";
    }
}

// A word written without a leading space right after a timestamp is a word of its own: it is
// not joined to the word before the timestamp, and runs from where its own attention starts.
TEST(TranscribeTaskTest, UnspacedWordAfterATimestampKeepsItsOwnTiming) {
    // The multilingual layout puts the control tokens at the ids the scripts use.
    auto tokenizer = std::make_shared<WhisperTokenizerWrapper>(test::whisperTokenizer(51865));
    ASSERT_EQ(tokenizer->specialTokens(), kSpecial);
    const std::vector<int> glued = tokenizer->encode("the");
    const std::vector<int> spaced = tokenizer->encode(" plan");
    const int g = static_cast<int>(glued.size());
    const int p = static_cast<int>(spaced.size());
    // " plan", a timestamp pair, then "the" written without a leading space.
    std::vector<int> said = spaced;
    said.push_back(ts(1.5));
    said.push_back(ts(1.5));
    said.insert(said.end(), glued.begin(), glued.end());
    said.push_back(ts(4.0));
    auto decoder = std::make_shared<ScriptedDecoderModel>();
    decoder->setTokenizer(tokenizer);
    decoder->setIsModelMultilingual(true);
    // Rows: sot 0, language 1, task 2, <|0.00|> 3, " plan" from 1 s, the pair, "the" from 2 s up
    // to 2.5 s, <|4.00|> looking just after it.
    decoder->alignmentFrame = [g, p](int row) {
        if (row < 4) return 0;
        if (row < 4 + p) return 50 + 5 * (row - 4);
        if (row < 4 + p + 2) return 75;
        if (row < 4 + p + 2 + g) return 103 + 5 * (row - 4 - p - 2);
        return 128;
    };
    decoder->script = [&](const ScriptedStep& step) { return say(said, step); };
    TranscribeTask task(TranscriptionTimings{}, nullptr, nullptr, std::make_shared<test::CarryingEncoder>(),
                        std::make_shared<test::CarryingFeatureExtractor>(), std::make_shared<SegmentSeeker>(), decoder,
                        tokenizer);
    DecodingOptions options;
    options.wordTimestamps = true;
    const auto result = task.run(test::secondsRamp(5), options);  // one window: the next would start at 4 s
    const auto words = result->allWords();
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word, " plan");
    EXPECT_EQ(words[1].word, "the") << "not joined to the word before the timestamps";
    EXPECT_EQ(words[1].tokens, glued);
    EXPECT_NEAR(words[1].start, 2.0f, 0.05f);
    EXPECT_NEAR(words[1].end, 2.5f, 0.05f);
}

TEST(TranscribeTaskTest, SegmentsAndSeeksAcrossWindowsAlwaysMoveForward) {
    TaskFixture f;
    f.decoder->script = [](const ScriptedStep& step) {
        if (step.windowStart == 0) return say({hello, ts(2), ts(2), world, ts(25), ts(25)}, step);
        if (step.windowStart == 25) return say({again, ts(10)}, step);
        return say({ts(0)}, step);  // a lone <|0.00|> pair: proposes the window's own start
    };
    std::vector<std::vector<TranscriptionSegment>> reported;
    f.task->setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& s) { reported.push_back(s); });
    std::vector<int> windowIds;
    std::mutex idsMutex;
    const auto result = f.task->run(test::secondsRamp(70), std::nullopt, [&](const TranscriptionProgress& p) -> std::optional<bool> {
        std::lock_guard lock(idsMutex);
        if (windowIds.empty() || windowIds.back() != p.windowId) windowIds.push_back(p.windowId);
        return std::nullopt;
    });

    std::set<float> windowStarts;
    for (const auto& step : f.decoder->steps) windowStarts.insert(step.windowStart);
    EXPECT_EQ(windowStarts, (std::set<float>{0, 25, 55})) << "each window once, the last one not repeated";
    const auto segments = result->segments();
    struct Expected {
        float start, end;
        int seek;
    };
    const Expected expected[] = {{0, 2, 0}, {2, 25, 0}, {25, 35, 400000}, {55, 55, 880000}};
    ASSERT_EQ(segments.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(segments[i].id, static_cast<int>(i));
        EXPECT_FLOAT_EQ(segments[i].start, expected[i].start) << i;
        EXPECT_FLOAT_EQ(segments[i].end, expected[i].end) << i;
        EXPECT_EQ(segments[i].seek, expected[i].seek) << i;
    }
    EXPECT_EQ(reported.size(), 3u);
    EXPECT_EQ(result->text(), "hello world again");
    EXPECT_EQ(result->language(), "en");
    EXPECT_EQ(windowIds, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(result->timings().totalDecodingWindows, 3);
    EXPECT_EQ(f.task->progress()->totalUnitCount(), 70 * 16000);
    EXPECT_EQ(f.task->progress()->completedUnitCount(), 70 * 16000);
}

TEST(TranscribeTaskTest, MaxWindowSeekCapsHowFarAWindowMovesTheSeek) {
    TaskFixture f;
    f.decoder->script = [](const ScriptedStep& step) { return say({hello}, step); };  // proposes a whole window on
    DecodingOptions options;
    options.maxWindowSeek = 10 * 16000;
    const auto result = f.task->run(test::secondsRamp(40), options);
    std::set<float> windowStarts;
    for (const auto& step : f.decoder->steps) windowStarts.insert(step.windowStart);
    EXPECT_EQ(windowStarts, (std::set<float>{0, 10, 20, 30}));
    EXPECT_EQ(result->segments().size(), 4u);
}

TEST(TranscribeTaskTest, WordTimingsFollowTheAlignmentDiagonal) {
    TaskFixture f;
    // Window rows: sot 0, language 1, task 2, <|0.00|> 3, hello 4, world 5, again 6, <|3.00|> 7.
    f.decoder->alignmentFrame = [](int row) {
        const int frames[] = {0, 1, 2, 3, 25, 75, 125, 150, 150};
        return row < 9 ? frames[row] : 150;
    };
    f.decoder->script = [](const ScriptedStep& step) { return say({hello, world, again, ts(3)}, step); };
    DecodingOptions options;
    options.wordTimestamps = true;
    const auto result = f.task->run(test::secondsRamp(10), options);
    const auto words = result->allWords();
    ASSERT_EQ(words.size(), 3u);
    const char* texts[] = {" hello", " world", " again"};
    const float peaks[] = {0.5f, 1.5f, 2.5f};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(words[i].word, texts[i]);
        EXPECT_LE(words[i].start, peaks[i]);
        EXPECT_GE(words[i].end, peaks[i]);
        EXPECT_NEAR(words[i].probability, 1.0f, 0.01f);
        if (i > 0) {
            EXPECT_GE(words[i].start, words[i - 1].end);
        }
    }
    // The first word starts with the window; every later one where its own attention starts
    // (its peak less the three frames of spread), and the last one ends where the closing
    // timestamp's attention starts.
    EXPECT_NEAR(words[0].start, 0.0f, 0.021f);
    EXPECT_NEAR(words[1].start, 1.44f, 0.021f);
    EXPECT_NEAR(words[2].start, 2.44f, 0.021f);
    EXPECT_NEAR(words[2].end, 2.94f, 0.021f);
    ASSERT_EQ(result->segments().size(), 1u);
    EXPECT_FLOAT_EQ(result->segments()[0].start, words[0].start) << "the segment follows its words";
    EXPECT_EQ(result->timings().totalTimestampAlignmentRuns, 1);
}

// A clip shorter than the window is padded with silence up to 30 s: the model
// may still point words and timestamps into that padding, yet nothing the task
// answers lies after the audio.
TEST(TranscribeTaskTest, ShortClipsKeepWordsAndSegmentsInsideTheAudio) {
    struct Case {
        const char* name;
        double seconds;
        std::vector<int> said;
        bool wordTimestamps;
    };
    const Case cases[] = {
        {"3 s clip, words aligned far into the padding", 3.0, {hello, world, again, ts(5)}, true},
        {"1.5 s clip, closing timestamp after the audio", 1.5, {hello, world, ts(2)}, false},
        {"1.5 s clip, a whole segment after the audio", 1.5,
         {hello, ts(1), ts(1), world, ts(2), ts(2), again, ts(3)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskFixture f;
        // Every token's attention peaks ever later, the last ones in the padding
        // (frame 150 is 3 s).
        f.decoder->alignmentFrame = [](int row) { return 30 * row; };
        f.decoder->script = [&c](const ScriptedStep& step) { return say(c.said, step); };
        DecodingOptions options;
        options.wordTimestamps = c.wordTimestamps;
        const auto result = f.task->run(test::secondsRamp(c.seconds), options);
        const auto segments = result->segments();
        ASSERT_FALSE(segments.empty());
        const float audioEnd = static_cast<float>(c.seconds);
        for (const auto& segment : segments) {
            EXPECT_GE(segment.start, 0.0f);
            EXPECT_LE(segment.start, segment.end) << "segment " << segment.id;
            EXPECT_LE(segment.end, audioEnd) << "segment " << segment.id;
        }
        const auto words = result->allWords();
        if (c.wordTimestamps) {
            ASSERT_FALSE(words.empty());
        }
        for (const auto& word : words) {
            SCOPED_TRACE(word.word);
            EXPECT_GE(word.start, 0.0f);
            EXPECT_LE(word.start, word.end);
            EXPECT_LE(word.end, audioEnd);
        }
        EXPECT_EQ(f.task->progress()->completedUnitCount(), static_cast<std::int64_t>(c.seconds * 16000));
    }
}

// Short clips whose language, task and <|0.00|> steps attend evenly to the whole clip, as such
// steps may, while each word's step attends to its own sound and the closing timestamp's to the
// clip's end: only the text tokens' attention places the words, so every word keeps its text,
// lies inside the clip, in order, at its own sound.
TEST(TranscribeTaskTest, WordTimingsOfShortClipsKeepTheTextAndPlaceEveryWordAtItsSound) {
    struct Case {
        const char* name;
        double seconds;
        std::vector<int> words;
        std::string text;
    };
    const Case cases[] = {
        {"1.5 s clip", 1.5, {hello, world, again}, "hello world again"},
        {"3 s clip", 3.0, {hello, world, again, 8, 9, 20, 21, 22}, "hello world again and end w20 w21 w22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskFixture f;
        const int frames = static_cast<int>(c.seconds * 50);
        const int count = static_cast<int>(c.words.size());
        // Word k is said around frame (k + 0.5) of `count` equal parts of the clip.
        auto peak = [frames, count](int k) { return (2 * k + 1) * frames / (2 * count); };
        std::vector<int> said = c.words;
        said.push_back(ts(c.seconds - 0.1));
        // Rows: sot 0, language 1, task 2, <|0.00|> 3, the words from 4, the closing timestamp.
        f.decoder->stepAlignmentWeights = [frames, count, peak](const ScriptedStep& step) {
            const int row = step.position + 1;
            std::vector<float> weights(static_cast<std::size_t>(frames), 0.0f);
            if (row < 4) {
                std::fill(weights.begin(), weights.end(), 1.0f);
            } else {
                const int centre = row < 4 + count ? peak(row - 4) : frames - 4;  // the closing timestamp: the end
                for (int d = -3; d <= 3; ++d) weights[static_cast<std::size_t>(centre + d)] = 1.0f;
            }
            return weights;
        };
        f.decoder->script = [&said](const ScriptedStep& step) { return say(said, step); };
        DecodingOptions options;
        options.wordTimestamps = true;
        const auto result = f.task->run(test::secondsRamp(c.seconds), options);

        EXPECT_EQ(result->text(), c.text) << "word timings never take text away";
        const auto words = result->allWords();
        ASSERT_EQ(words.size(), c.words.size());
        int withLength = 0;
        for (std::size_t k = 0; k < words.size(); ++k) {
            SCOPED_TRACE(words[k].word);
            EXPECT_EQ(words[k].tokens, std::vector<int>{c.words[k]});
            EXPECT_GE(words[k].start, 0.0f);
            EXPECT_LE(words[k].start, words[k].end);
            EXPECT_LE(words[k].end, static_cast<float>(c.seconds));
            if (k > 0) {
                EXPECT_GE(words[k].start, words[k - 1].end) << "in order";
            }
            const float sound = static_cast<float>(peak(static_cast<int>(k))) * 0.02f;
            EXPECT_LE(words[k].start, sound + 0.021f) << "at its own sound";
            EXPECT_GE(words[k].end, sound - 0.021f);
            withLength += words[k].end > words[k].start;
        }
        EXPECT_EQ(withLength, count) << "every word has a length";
        for (const auto& segment : result->segments()) {
            EXPECT_GE(segment.start, 0.0f);
            EXPECT_LT(segment.start, segment.end);
            EXPECT_LE(segment.end, static_cast<float>(c.seconds));
        }
    }
}

// A seeker whose word timing collapses the segments it is given, as a failed alignment may.
class CollapsingSeeker : public SegmentSeeker {
public:
    std::vector<TranscriptionSegment> addWordTimings(const std::vector<TranscriptionSegment>& segments,
                                                     const MLMultiArray& alignmentWeights, const WhisperTokenizer& tokenizer,
                                                     int seek, int windowSize, const std::string& leading,
                                                     const std::string& trailing, float lastSpeechTime,
                                                     const DecodingOptions& options,
                                                     const TranscriptionTimings& timings) const override {
        auto timed = SegmentSeeker::addWordTimings(segments, alignmentWeights, tokenizer, seek, windowSize, leading, trailing,
                                                   lastSpeechTime, options, timings);
        for (auto& segment : timed) {
            if (segment.text.find("world") == std::string::npos) continue;
            segment.end = segment.start;
            if (!segment.words) continue;
            for (auto& word : *segment.words) word.end = word.start;
        }
        return timed;
    }
};

// A segment its words leave without length keeps its text, with its own times and no words;
// only a segment without text (a lone timestamp pair) is dropped.
TEST(TranscribeTaskTest, SegmentsTheWordsLeaveWithoutLengthKeepTheirTextAndTimes) {
    auto tokenizer = std::make_shared<test::FakeTokenizer>();
    auto decoder = std::make_shared<ScriptedDecoderModel>();
    decoder->setTokenizer(tokenizer);
    decoder->setIsModelMultilingual(true);
    decoder->script = [](const ScriptedStep& step) {
        return say({ts(0), hello, world, ts(2), ts(2), again, ts(3)}, step);
    };
    TranscribeTask task(TranscriptionTimings{}, nullptr, nullptr, std::make_shared<test::CarryingEncoder>(),
                        std::make_shared<test::CarryingFeatureExtractor>(), std::make_shared<CollapsingSeeker>(), decoder,
                        tokenizer);
    DecodingOptions options;
    options.wordTimestamps = true;
    const auto result = task.run(test::secondsRamp(4), options);

    EXPECT_EQ(result->text(), "hello world again");
    const auto segments = result->segments();
    ASSERT_EQ(segments.size(), 2u) << "the text-less <|0.00|> pair is dropped";
    EXPECT_EQ(segments[0].text, "<|0.00|> hello world<|2.00|>");
    EXPECT_FLOAT_EQ(segments[0].start, 0.0f);
    EXPECT_FLOAT_EQ(segments[0].end, 2.0f);
    ASSERT_TRUE(segments[0].words);
    EXPECT_TRUE(segments[0].words->empty()) << "no word timing rather than a wrong one";
    EXPECT_EQ(segments[1].text, "<|2.00|> again<|3.00|>");
    ASSERT_TRUE(segments[1].words);
    EXPECT_EQ(segments[1].words->size(), 1u);
}

TEST(TranscribeTaskTest, DetectedLanguageRulesThePromptAndTheResult) {
    TaskFixture f;
    const int de = f.tokenizer->languageToken("de");
    f.decoder->script = [de](const ScriptedStep& step) -> ScriptedLogits {
        if (step.token == SOT) return {{de, 6.0f}, {kSpecial.englishToken, 5.0f}};
        return say({hello, ts(1)}, step);
    };
    DecodingOptions options;
    options.detectLanguage = true;
    const auto result = f.task->run(test::secondsRamp(5), options);
    EXPECT_EQ(result->language(), "de");
    bool fedGerman = false;
    for (const auto& step : f.decoder->steps) fedGerman |= step.position == 1 && step.token == de;
    EXPECT_TRUE(fedGerman) << "the prompt carries the detected language";
}

TEST(TranscribeTaskTest, EmptyOrShortInputDecodesNothingAndCancellationStopsTheRun) {
    for (const double seconds : {0.0, 0.9}) {
        TaskFixture f;
        const auto result = f.task->run(test::secondsRamp(seconds));
        EXPECT_TRUE(f.decoder->steps.empty());
        EXPECT_EQ(result->text(), "");
        EXPECT_TRUE(result->segments().empty());
        EXPECT_EQ(result->language(), "en");
        EXPECT_TRUE(f.task->progress()->isFinished());
    }
    TaskFixture f;
    std::stop_source stop;
    stop.request_stop();
    try {
        f.task->run(test::secondsRamp(5), std::nullopt, {}, stop.get_token());
        FAIL() << "expected a cancellation";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::operation_canceled);
    }
}

// The whole road on a tiny generated model: samples in, a result out.
TEST(TranscribeTaskTest, TinyGeneratedModelTranscribesEndToEnd) {
    tandro::test::TempDir dir;
    tools::writeTinyModel(dir.path());
    const auto [extractor, encoder, decoder, tokenizer] = test::loadTinyModelParts(dir.path());
    auto prefill = std::make_shared<TextDecoderContextPrefill>();
    prefill->loadModel(dir / "TextDecoderContextPrefill.mlmodelc", MLComputeUnits::cpuOnly, false);
    decoder->setPrefillData(prefill);
    EXPECT_TRUE(decoder->outputsAlignmentWeights());
    EXPECT_EQ(decoder->kvCacheEmbedDim(), 64);
    EXPECT_EQ(decoder->kvCacheMaxSequenceLength(), 224);
    EXPECT_EQ(decoder->encoderOutputDim(), 1500);

    // One step through the runtime model answers logits over the vocabulary, this position's
    // cache updates and its alignment weights.
    {
        auto holder = decoder->makeDecoderInputs({tokenizer->specialTokens().startOfTranscriptToken});
        auto& inputs = dynamic_cast<DecodingInputs&>(*holder);
        inputs.inputIds().setNumber(0, tokenizer->specialTokens().startOfTranscriptToken);
        const auto silence = MLMultiArray::initFilled({1, 32, 1, 1500}, MLMultiArrayDataType::Float16, 0.0f);
        const auto [logits, keys, values, alignment] = decoder->predictLogitsFromArrays(
            inputs.inputIds(), inputs.cacheLength(), inputs.keyCache(), inputs.valueCache(), inputs.kvCacheUpdateMask(),
            silence, inputs.decoderKeyPaddingMask());
        ASSERT_TRUE(logits && keys && values && alignment);
        EXPECT_EQ(logits->shape(), (std::vector<int>{1, 1, 51865}));
        EXPECT_EQ(keys->shape(), (std::vector<int>{1, 64, 1, 1}));
        EXPECT_EQ(alignment->shape(), (std::vector<int>{1, 1500}));
    }

    TranscribeTask task(TranscriptionTimings{}, nullptr, nullptr, encoder, extractor, std::make_shared<SegmentSeeker>(), decoder,
                        tokenizer);
    std::vector<float> samples(16000 * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(2.0 * M_PI * 440.0 * i / 16000.0);
    DecodingOptions options;
    options.sampleLength = 24;
    options.wordTimestamps = true;
    options.temperatureFallbackCount = 1;
    const auto result = task.run(samples, options,
                                 [](const TranscriptionProgress&) -> std::optional<bool> { return std::nullopt; });
    ASSERT_TRUE(result);
    const auto timings = result->timings();
    EXPECT_EQ(timings.totalEncodingRuns, 1);
    EXPECT_GT(timings.totalDecodingLoops, 0);
    // Random weights may end the window at its very first free step, which reports
    // no progress, so the count is not checked here; the scripted-decoder tests pin
    // progress down exactly.
    EXPECT_FALSE(result->language().empty());
    EXPECT_TRUE(task.progress()->isFinished());
    for (const auto& segment : result->segments()) EXPECT_GE(segment.end, segment.start);
}

}  // namespace
}  // namespace murmelo
