/*
 * Checks the engine's smaller helpers: merging and shifting transcription results, choosing model
 * variants and names, pairing signpost intervals, and describing errors. The logger and the
 * signpost sink are process-wide, so a test that installs a callback has to remove it before the
 * captured locals go away. LogCapture does this in its destructor, and the signpost test does it
 * by hand. The merge tests take their input from result, whose fixed timings make sums, maxima and
 * spans tell apart.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/hub/model_variant_detection.h"
#include "engine/results/transcription_utilities.h"
#include "engine/signposter.h"
#include "engine/support/logging.h"
#include "engine/whisper_error.h"

namespace murmelo {
namespace {

// Captures the engine's log lines for one test.
struct LogCapture {
    std::vector<std::string> lines;
    // The default level lets debug lines through. A test that counts exact lines passes a stricter
    // level so that unrelated messages do not enter the list.
    explicit LogCapture(Logging::LogLevel level = Logging::LogLevel::debug) {
        Logging::shared().setLogLevel(level);
        // The callback holds a pointer to this object, so a capture must stay where it was built
        // and must not be copied while it is active.
        Logging::shared().setLoggingCallback([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() {
        // Removing the callback first means that no later log line can reach the destroyed list.
        // The level goes back to none, not to whatever was set before, so captures should not be
        // nested.
        Logging::shared().setLoggingCallback(std::nullopt);
        Logging::shared().setLogLevel(Logging::LogLevel::none);
    }
};

std::shared_ptr<TranscriptionResult> result(const std::string& text, int segmentCount, double start, double full) {
    std::vector<TranscriptionSegment> segments(static_cast<std::size_t>(segmentCount));
    // Ids start at 0 in each result, so merging two of them gives duplicates unless the merge
    // renumbers. The text carries the original index, which shows where a merged segment came
    // from.
    for (int i = 0; i < segmentCount; ++i) {
        segments[static_cast<std::size_t>(i)].id = i;
        segments[static_cast<std::size_t>(i)].text = text + std::to_string(i);
    }
    TranscriptionTimings timings;
    timings.pipelineStart = start;
    timings.fullPipeline = full;
    timings.encoderLoadTime = full;
    timings.totalDecodingLoops = 3;
    return std::make_shared<TranscriptionResult>(text, segments, text == "b" ? "de" : "fr", timings, 4.0f);
}

TEST(TranscriptionUtilitiesTest, MergeNumbersSegmentsOnceAndJoinsPresentTexts) {
    using TranscriptionUtilities::mergeResults;
    // The null entry comes first on purpose: it must be skipped in the text, without leaving a
    // stray space, and the language must come from the first result that is present, "fr".
    const auto merged = mergeResults({nullptr, result("a", 3, 0, 10), result("b", 2, 10, 5)});
    EXPECT_EQ(merged->text(), "a b");
    const auto segments = merged->segments();
    ASSERT_EQ(segments.size(), 5u);
    // The second result's segments, numbered 0 and 1 on their own, become 3 and 4 after the three
    // segments of the first.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(segments[static_cast<std::size_t>(i)].id, i);
    EXPECT_EQ(segments[3].text, "b0");
    EXPECT_EQ(merged->language(), "fr");
    EXPECT_FALSE(merged->seekTime());
    const auto timings = merged->timings();
    // The full time is a span, from the earliest start to the latest end: 0 to 10 and 10 to 15
    // give 15. The load time stays at 10 and is not added up to 15, while the loop counts are
    // added, 3 + 3 = 6.
    EXPECT_EQ(timings.fullPipeline, 15);
    EXPECT_EQ(timings.encoderLoadTime, 10);
    EXPECT_EQ(timings.totalDecodingLoops, 6);
    EXPECT_EQ(timings.pipelineStart, 0);

    // Here the second run, 2 to 7, lies inside the first, 0 to 10. The span is therefore 10, where
    // adding the durations would give 15.
    EXPECT_EQ(mergeResults({result("a", 1, 0, 10), result("b", 1, 2, 5)})->timings().fullPipeline, 10);
    // With nothing present the merge still returns a usable object: empty text, language "en", and
    // a start of 0, although there is no entry to take a smallest start from.
    const auto none = mergeResults({nullptr});
    EXPECT_EQ(none->text(), "");
    EXPECT_EQ(none->language(), "en");
    EXPECT_EQ(none->timings().pipelineStart, 0);
    // When words are passed in, the text is built from them in place of the results' own "a". They
    // are joined without a separator, because each word brings its leading space.
    EXPECT_EQ(mergeResults({result("a", 1, 0, 1)}, std::vector<WordTiming>{{" x", {}, 0, 1, 1}, {" y", {}, 1, 2, 1}})->text(), " x y");
}

TEST(TranscriptionUtilitiesTest, OffsetLinesAndCommonWords) {
    TranscriptionSegment segment;
    segment.start = 1.0f;
    segment.end = 3.0f;
    segment.text = " hi";
    segment.words = std::vector<WordTiming>{{" hi", {}, 1.0f, 3.0f, 1.0f}};
    const auto moved = TranscriptionUtilities::offsetSegment(segment, 2.5f);
    // The seek position counts samples: 2.5 seconds at 16000 samples per second is 40000. The word
    // timings have to move together with the segment, or they would fall outside it.
    EXPECT_EQ(moved.seek, 40000);
    EXPECT_EQ(moved.start, 3.5f);
    EXPECT_EQ(moved.end, 5.5f);
    EXPECT_EQ(moved.words->at(0).start, 3.5f);
    // The two spaces are intended: one follows the bracket, and the other is the leading space
    // that belongs to the segment's text.
    EXPECT_EQ(TranscriptionUtilities::segmentLines({segment}, true), std::vector<std::string>{"[1.00 --> 3.00]  hi"});
    EXPECT_EQ(TranscriptionUtilities::segmentLines({segment}, false), std::vector<std::string>{" hi"});

    // The first three words of both lists match once case and punctuation are ignored: "world,"
    // equals "World" and "well-known" equals "well known".
    const std::vector<WordTiming> first{{" Hello", {}, 0, 1, 1}, {" world,", {}, 1, 2, 1}, {" well-known", {}, 2, 3, 1}};
    const std::vector<WordTiming> second{{" hello", {}, 5, 6, 1}, {" World", {}, 6, 7, 1}, {" well known", {}, 7, 8, 1},
                                         {" again", {}, 8, 9, 1}};
    const auto common = TranscriptionUtilities::commonWordPrefix(first, second);
    ASSERT_EQ(common.size(), 3u);
    // The prefix is returned with the words of the second list, so the first one starts at 5, not
    // at 0.
    EXPECT_EQ(common[0].start, 5);
    EXPECT_EQ(TranscriptionUtilities::wordsAfterCommonPrefix(first, second).at(0).word, " again");
}

TEST(ModelVariantDetectionTest, VariantsFromSizesAndModelNames) {
    // The vocabulary size picks the family and the width picks the size within it. A width with no
    // match falls back to base, as 640 does, and so does 1280 with 51864, which gives baseEn. With
    // 51866 the answer is largev3 even at a width of 384.
    const std::vector<std::tuple<long long, long long, ModelVariant>> cases{
        {51865, 384, ModelVariant::tiny},      {51864, 384, ModelVariant::tinyEn},   {51865, 512, ModelVariant::base},
        {51864, 768, ModelVariant::smallEn},   {51865, 1024, ModelVariant::medium},  {51865, 1280, ModelVariant::largev2},
        {51865, 640, ModelVariant::base},      {51864, 1280, ModelVariant::baseEn},  {51866, 384, ModelVariant::largev3},
    };
    for (const auto& [logits, embed, expected] : cases) EXPECT_EQ(detectModelVariant(logits, embed), expected) << logits << " " << embed;
    {
        // The inner scope ends the capture before the rest of the test runs. An unknown vocabulary
        // size is not fatal: it logs one error and answers base, whatever the width.
        LogCapture log(Logging::LogLevel::error);
        EXPECT_EQ(detectModelVariant(50000, 384), ModelVariant::base);
        EXPECT_EQ(log.lines, std::vector<std::string>{"Unrecognized vocabulary size: 50000, defaulting to base variant"});
    }

    // Names come from the first path component, duplicates are merged, and the order runs from
    // tiny through base to large instead of by alphabet. The entries "/abs", "config.json" and the
    // one ending in "_217MB" are dropped.
    EXPECT_EQ(sortedModelNames({"openai_whisper-tiny.en/a", "openai_whisper-large-v3-v20240930/x", "openai_whisper-tiny/a",
                                "openai_whisper-tiny/b", "distil-whisper_distil-large-v3/y", "openai_whisper-small.en_217MB/z",
                                "/abs", "openai_whisper-base", "config.json"}),
              (std::vector<std::string>{"openai_whisper-tiny", "openai_whisper-tiny.en", "openai_whisper-base",
                                        "distil-whisper_distil-large-v3", "openai_whisper-large-v3-v20240930"}));
    EXPECT_TRUE(sortedModelNames({}).empty());
    EXPECT_EQ(deviceModelSupport("NoSuchDevice").defaultModel, "openai_whisper-base");
}

TEST(SignposterTest, IntervalsPairAndASecondEndIsMarked) {
    std::vector<SignpostEvent> events;
    std::mutex mutex;
    const auto& channel = transcribeTaskSignposter();
    EXPECT_EQ(&channel, &transcribeTaskSignposter());
    EXPECT_EQ(channel.subsystem(), "com.pellam.murmelo");
    EXPECT_EQ(featureExtractorSignposter().category(), "FeatureExtractor");
    EXPECT_EQ(audioEncodingSignposter().category(), "AudioEncoding");

    // The matching end comes after the sink is removed, so this interval adds nothing to the event
    // count below.
    const auto silent = beginSignpost("Decode", channel);  // disabled: nothing emitted
    Signposter::setSink([&](const SignpostEvent& event) {
        // The sink is called from four threads at once, so the shared vector needs the lock.
        std::lock_guard lock(mutex);
        events.push_back(event);
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            const auto state = beginSignpost("TranscribeAudio", channel);
            endSignpost("TranscribeAudio", state, channel);
        });
    }
    // Joining before the next interval fixes the layout: the threads' events take indices 0 to 7
    // in an unknown order, and the Decode events take 8 to 10.
    for (auto& thread : threads) thread.join();
    const auto state = beginSignpost("Decode", channel);
    endSignpost("Decode", state, channel);
    // The second end is deliberate. It still emits an event under the same id, but with a message
    // that marks the error.
    endSignpost("Decode", state, channel);
    // The sink refers to the local vector and mutex, so it has to be removed before they go out of
    // scope.
    Signposter::setSink({});
    endSignpost("Decode", silent, channel);

    // Four threads with two events each, plus one begin and two ends, make 11. This is an ASSERT
    // because the checks below index up to 10.
    ASSERT_EQ(events.size(), 11u);
    std::map<std::uint64_t, int> balance;
    // Thread events may interleave, so they are paired by id and not by position: a begin adds 1,
    // an end takes 1 away, and each of the four ids must end at 0.
    for (std::size_t i = 0; i < 8; ++i) balance[events[i].id] += events[i].kind == SignpostEvent::Kind::begin ? 1 : -1;
    for (const auto& [id, count] : balance) EXPECT_EQ(count, 0) << id;
    EXPECT_EQ(balance.size(), 4u);
    EXPECT_EQ(events[9].message, "");
    EXPECT_EQ(events[10].message, "[Error] Interval already ended");
    EXPECT_EQ(events[10].id, state.id());
    EXPECT_TRUE(state.isEnded());
}

TEST(WhisperErrorTest, CasesCarryTheirTextsAndCompareByCaseAndText) {
    EXPECT_EQ(WhisperError::tokenizerUnavailable("Tokenizer is unavailable"),
              WhisperError::tokenizerUnavailable("Tokenizer is unavailable"));
    // The same text under a different case is not equal, so comparing the messages alone would not
    // be enough.
    EXPECT_FALSE(WhisperError::tokenizerUnavailable("Tokenizer is unavailable") ==
                 WhisperError::modelsUnavailable("Tokenizer is unavailable"));
    const std::vector<std::pair<WhisperError, WhisperError::Kind>> cases{
        {WhisperError::modelsUnavailable("Model folder is not set."), WhisperError::Kind::modelsUnavailable},
        {WhisperError::transcriptionFailed("The number of audio arrays and decoding options must be balanced."),
         WhisperError::Kind::transcriptionFailed},
        {WhisperError::decodingFailed("Language detection failed"), WhisperError::Kind::decodingFailed},
        {WhisperError::loadAudioFailed("Resource path does not exist /x"), WhisperError::Kind::loadAudioFailed},
        {WhisperError::initializationError(""), WhisperError::Kind::initializationError},
    };
    for (const auto& [error, kind] : cases) {
        EXPECT_EQ(error.kind(), kind);
        EXPECT_EQ(error.what(), error.message());
    }
    {
        LogCapture log(Logging::LogLevel::error);
        const auto error = WhisperError::decodingFailed("Decoding failed");
        // Reading the description has a side effect: each call logs the text, so two reads give
        // two lines, while building the error logs nothing.
        EXPECT_EQ(error.description(), "Decoding failed");
        EXPECT_EQ(error.description(), "Decoding failed");
        EXPECT_EQ(log.lines, (std::vector<std::string>{"Decoding failed", "Decoding failed"}));
        EXPECT_EQ(WhisperError::prefillFailed("").description(), "");
    }
    // Silencing the log must not change the returned text.
    LogCapture quiet(Logging::LogLevel::none);
    EXPECT_EQ(WhisperError::decodingFailed("x").description(), "x");
    EXPECT_TRUE(quiet.lines.empty());
}

TEST(WhisperErrorTest, DescribeErrorSaysWhatAnyThrownErrorSays) {
    // Throws the value and catches it at once to obtain an exception_ptr. The auto parameter keeps
    // the exact type, so one helper serves engine errors, standard exceptions and a plain int.
    const auto thrown = [](auto value) {
        try {
            throw value;
        } catch (...) {
            return std::current_exception();
        }
    };
    EXPECT_EQ(describeError(thrown(WhisperError::loadAudioFailed("Resource path does not exist /x"))),
              "Resource path does not exist /x");
    EXPECT_EQ(describeError(thrown(std::runtime_error("disk full"))), "disk full");
    // An int carries no message, so the fallback text is used; the caller may supply its own as
    // the second argument.
    EXPECT_EQ(describeError(thrown(42)), "unknown error");
    EXPECT_EQ(describeError(thrown(42), "Unknown error"), "Unknown error");
}

}  // namespace
}  // namespace murmelo
