/*
 * Checks how a transcription's result, timings and segments are stored, turned into JSON and back,
 * changed from several threads, and written out as log lines and a timing report. Most tests build
 * a small result by hand with the segment helper and compare exact values or strings. The tests of
 * log output also hold a LogLines object, which takes over the process-wide logger for its
 * lifetime, so it has to exist before the call whose lines are wanted.
 */
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <thread>

#include "engine/results/transcription_progress.h"
#include "engine/results/transcription_result.h"
#include "engine/results/transcription_result_struct.h"
#include "engine/support/logging.h"
#include "engine/transcription_state.h"

namespace murmelo {
namespace {

// Sets only the fields the tests vary and leaves the rest at their defaults. Leaving out words
// gives nullopt, meaning no word timings, which is distinct from an empty list.
TranscriptionSegment segment(int id, float start, float end, std::string text, std::vector<int> tokens,
                             std::optional<std::vector<WordTiming>> words = std::nullopt) {
    TranscriptionSegment s;
    s.id = id;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    s.tokens = std::move(tokens);
    s.words = std::move(words);
    return s;
}

// Collects log lines while in scope. Level and callback belong to the shared logger, so two
// overlapping instances would replace each other's callback.
class LogLines {
public:
    LogLines() {
        Logging::shared().setLogLevel(Logging::LogLevel::debug);
        // The callback keeps a raw pointer to this object and locks the mutex, so lines logged
        // from several threads can be collected.
        Logging::shared().setLoggingCallback([this](const std::string& line) {
            std::lock_guard guard(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogLines() {
        // Runs before the members are destroyed, so the logger drops its pointer to this object
        // while the mutex and the list still exist.
        Logging::shared().setLoggingCallback(std::nullopt);
        Logging::shared().setLogLevel(Logging::LogLevel::none);
    }
    std::vector<std::string> lines() {
        // Returns a copy made under the lock, so the caller can compare it while logging goes on.
        std::lock_guard guard(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(TranscriptionTimingsTest, FreshTimingsAndJsonKeys) {
    const TranscriptionTimings timings;
    // The largest double marks a time not yet recorded; zero would look like a real, very early
    // time.
    EXPECT_EQ(timings.pipelineStart, std::numeric_limits<double>::max());
    EXPECT_EQ(timings.firstTokenTime, std::numeric_limits<double>::max());
    EXPECT_EQ(timings.inputAudioSeconds, 0.001);
    EXPECT_EQ(timings.totalDecodingLoops, 0.0);
    // The ordered JSON type keeps insertion order, which makes the first and last key checks below
    // meaningful; plain nlohmann::json sorts its keys.
    const nlohmann::ordered_json json = timings;
    ASSERT_EQ(json.size(), 34u);
    EXPECT_EQ(json.begin().key(), "pipelineStart");
    EXPECT_EQ((--json.end()).key(), "fullPipeline");
    EXPECT_EQ(json.get<TranscriptionTimings>(), timings);
    nlohmann::json missing = timings;
    // Reading is strict: one absent key makes the conversion throw instead of leaving that field
    // at its default.
    missing.erase("decodingKvCaching");
    EXPECT_THROW(missing.get<TranscriptionTimings>(), nlohmann::json::exception);
}

TEST(TranscriptionResultTest, JsonWritesNullSeekTimeAndRequiresIt) {
    auto words = std::vector<WordTiming>{{" Hi", {50, 51}, 0.0f, 0.4f, 0.9f}};
    TranscriptionSegment first = segment(0, 0.0f, 2.5f, " Hi there", {50, 51, 52}, words);
    // One map per token, from token id to log probability. JSON object keys are strings, so id 50
    // is written as "50"; -0.25 is exact in binary, so its text is exact too.
    first.tokenLogProbs = {{{50, -0.25f}}, {{51, -0.5f}}, {{52, -1.0f}}};
    TranscriptionResult result(" Hi there", {first, segment(1, 2.5f, 4.0f, " ok", {60})}, "en");

    const nlohmann::ordered_json json = result.toJson();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "segments", "language", "timings", "seekTime"}));
    EXPECT_TRUE(json["seekTime"].is_null());
    EXPECT_EQ(json["segments"][0]["tokenLogProbs"][0].dump(), R"({"50":-0.25})");
    // Absent words leave out their key altogether, while an absent seek time is written as null by
    // this form.
    EXPECT_FALSE(json["segments"][1].contains("words"));

    auto decoded = TranscriptionResult::fromJson(json);
    EXPECT_EQ(decoded->segments(), result.segments());
    EXPECT_EQ(decoded->seekTime(), std::nullopt);
    EXPECT_EQ(decoded->segments()[1].words, std::nullopt);

    nlohmann::ordered_json withoutSeek = json;
    // A null seek time was accepted above; here the key itself is gone, and that is what throws.
    withoutSeek.erase("seekTime");
    EXPECT_THROW(TranscriptionResult::fromJson(withoutSeek), nlohmann::json::exception);

    // The value form leaves an absent seek time out and accepts it missing.
    TranscriptionResultStruct plain{result.text(), result.segments(), result.language(), result.timings(), std::nullopt};
    const nlohmann::ordered_json plainJson = plain;
    EXPECT_FALSE(plainJson.contains("seekTime"));
    EXPECT_EQ(nlohmann::json(withoutSeek).get<TranscriptionResultStruct>(), plain);
    plain.seekTime = 12.5f;
    EXPECT_EQ(nlohmann::json(plain).get<TranscriptionResultStruct>(), plain);
}

TEST(TranscriptionResultTest, AllWordsJoinsSegmentWordsInOrder) {
    const WordTiming a{"a", {1}, 0, 1, 1}, b{"b", {2}, 1, 2, 1}, c{"c", {3}, 2, 3, 1};
    // The middle segment has no word list at all, so joining must skip it rather than read an
    // empty optional.
    TranscriptionResult result("", {segment(0, 0, 1, "", {}, std::vector<WordTiming>{a, b}), segment(1, 1, 2, "", {}),
                                    segment(2, 2, 3, "", {}, std::vector<WordTiming>{c})});
    EXPECT_EQ(result.allWords(), (std::vector<WordTiming>{a, b, c}));
}

TEST(TranscriptionResultTest, FieldsMayBeChangedFromSeveralThreads) {
    TranscriptionResult result;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                // Each change reads and then writes shared data, so the callback has to run
                // exclusively. Overlapping runs could lose updates and end below 4 × 500 = 2000,
                // or corrupt the vector.
                result.modifySegments([&](auto& segments) { segments.push_back(segment(i, 0, 0, "", {})); });
                result.modifyTimings([](TranscriptionTimings& timings) { timings.totalDecodingLoops += 1; });
            }
        });
    }
    // Joining first ensures that all changes are finished before the counts are read, and that no
    // thread outlives the result it refers to.
    for (auto& t : threads) t.join();
    EXPECT_EQ(result.segments().size(), 2000u);
    EXPECT_EQ(result.timings().totalDecodingLoops, 2000.0);
}

TEST(TranscriptionResultTest, SegmentLinesCountPositionsNotIds) {
    LogLines log;
    // Ids 7 and 9 differ from positions 0 and 1, so printing ids would fail. The text is logged
    // untouched: the leading space of " Hello" gives the double space after the bracket.
    TranscriptionResult result("", {segment(7, 0.0f, 4.2f, " Hello", {}), segment(9, 4.2f, 5.0f, "x", {})});
    result.logSegments();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[Segment 0] [0.00 --> 4.20]  Hello", "[Segment 1] [4.20 --> 5.00] x"}));
}

TEST(TranscriptionResultTest, TimingReportLines) {
    TranscriptionTimings t;
    // Only differences between the two clock values matter: 100.5 - 100.0 gives the 0.50 seconds
    // to first token.
    t.pipelineStart = 100.0;
    t.firstTokenTime = 100.5;
    t.inputAudioSeconds = 20.0;
    t.modelLoading = 1.234;
    t.audioLoading = 0.4;
    t.decodingLoop = 2.0;
    t.fullPipeline = 4.0;
    t.decodingPredictions = 1.0;
    t.totalDecodingLoops = 50;
    t.decodingWindowing = 0.3;
    t.decodingWordTimestamps = 0.1;
    t.totalDecodingWindows = 2;
    t.totalAudioProcessingRuns = 2;
    t.totalDecodingFallbacks = 2;
    TranscriptionResult result("", {segment(0, 0, 1, "", {1, 2, 3}), segment(1, 1, 2, "", {4, 5})}, "en", t);
    // Percentages are shares of the 4.0 s pipeline: 0.4 s of audio loading is 10%. Windowing
    // excludes word timestamps: 0.3 - 0.1 = 0.2 s, or 100 ms for each of 2 windows. A row with
    // zero runs shows 0.00 ms/run instead of dividing by zero. Total tokens counts the segments'
    // tokens, 3 + 2 = 5, but the speed of 12.50 matches 50 loops / 4.0 s. The real time factor is
    // 4 / 20 = 0.2, and the speed factor its inverse, 5.
    const std::string expected =
        "---- Transcription Timings ----\n"
        "Audio Load:            400.00 ms /      1 runs (  400.00 ms/run) 10.00%\n"
        "Audio Processing:        0.00 ms /      2 runs (    0.00 ms/run)  0.00%\n"
        "Mels:                    0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
        "Encoding:                0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
        "Matrices Init:           0.00 ms /      1 runs (    0.00 ms/run)  0.00%\n"
        "Prefill:                 0.00 ms /      1 runs (    0.00 ms/run)  0.00%\n"
        "Decoding:             1000.00 ms /     50 runs (   20.00 ms/run) 25.00%\n"
        "Non-inference:           0.00 ms /     50 runs (    0.00 ms/run)  0.00%\n"
        "- Logit Filtering:       0.00 ms /     50 runs (    0.00 ms/run)  0.00%\n"
        "- Sampling:              0.00 ms /     50 runs (    0.00 ms/run)  0.00%\n"
        "- Kv Caching:            0.00 ms /      0 runs (    0.00 ms/run)  0.00%\n"
        "- Word Timestamps:     100.00 ms /      0 runs (    0.00 ms/run)  2.50%\n"
        "- Windowing:           200.00 ms /      2 runs (  100.00 ms/run)  5.00%\n"
        "Fallbacks:               0.00 ms /      2 runs (    0.00 ms/run)  0.00%\n"
        "Decoding Full Loop:   2000.00 ms /     50 runs (   40.00 ms/run) 50.00%\n"
        "-------------------------------\n"
        "Model Load Time:               1.23 seconds\n"
        "- Prewarm:                     0.00 seconds\n"
        "- Encoder:                     0.00 seconds\n"
        "- Decoder:                     0.00 seconds\n"
        "- Tokenizer:                   0.00 seconds\n"
        "Inference Duration (Global):   4.00 seconds\n"
        "- Decoding Loop (Avg/window):  1.00 seconds\n"
        "- Audio Windows:               2.00\n"
        "Time to first token:           0.50 seconds\n"
        "Total Tokens:                  5\n"
        "Tokens per Second:             12.50 tok/s\n"
        "Real Time Factor:              0.200\n"
        "Speed Factor:                  5.000\n"
        "Fallbacks:                     2.0";
    EXPECT_EQ(result.timingReport(), expected);
    LogLines log;
    // Must follow the construction of log, which sets the level to debug. It shows that info is
    // enough for the report, which arrives as one message with embedded line breaks.
    Logging::shared().setLogLevel(Logging::LogLevel::info);
    result.logTimings();
    EXPECT_EQ(log.lines(), std::vector<std::string>{expected});
}

TEST(TranscriptionStateTest, Texts) {
    EXPECT_EQ(toString(TranscriptionState::convertingAudio), "Converting Audio");
    EXPECT_EQ(toString(TranscriptionState::finished), "Finished");
    TranscriptionProgress progress;
    // A fresh progress value has no temperature, which differs from 0, a valid temperature.
    EXPECT_EQ(progress.temperature, std::nullopt);
}

}  // namespace
}  // namespace murmelo
