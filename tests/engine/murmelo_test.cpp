/*
 * Tests the transcription engine at three depths: with its transcription run replaced by a script,
 * with the real run fed by hand-made components, and with the whole pipeline on a tiny generated
 * model. The scripted engine records the options of each run and returns one segment as long as
 * its input, so batching, chunk offsets and error handling can be checked with exact numbers.
 * Callbacks may arrive from several threads at once, so the tests that collect from parallel runs
 * guard their lists with a mutex and read them after the engine call has returned or the threads
 * are joined.
 */
#include "engine/murmelo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/audio/audio_processor.h"
#include "engine/decoding/text_decoder.h"
#include "engine/models/audio_encoder.h"
#include "engine/models/feature_extractor.h"
#include "engine/signposter.h"
#include "engine/whisper_error.h"
#include "tests/engine/audio_fixtures.h"
#include "tests/engine/decoding_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_model_suite.h"
#include "tools/tiny_model_generator.h"

namespace murmelo {
namespace {

namespace fs = std::filesystem;

// Builds a 440 Hz sine for a rate of 16000 samples a second. `count` is in samples, so 70 * 16000
// is 70 s. Sample 0 is exactly zero, so the first audible sample comes just after the start.
std::vector<float> tone(std::size_t count, float amplitude = 0.3f) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
    }
    return samples;
}

// The default for `load` is an optional that holds false, which is not the same as an empty one:
// false leaves the engine unloaded after construction, while std::nullopt lets the constructor
// load from the folder. Downloads are off, so the models must come from `folder`.
MurmeloConfig offlineConfig(const fs::path& folder, std::optional<bool> load = false) {
    MurmeloConfig config;
    config.modelFolder = folder.string();
    config.tokenizerFolder = folder;
    config.load = load;
    config.download = false;
    config.verbose = false;
    return config;
}

// An engine whose runs are scripted: one result per run with one segment (and one word)
// spanning the run's samples, reported to the segment callback as the real task does.
class ScriptedMurmelo : public Murmelo {
public:
    using Murmelo::Murmelo;

    Results runTranscribeTask(const std::vector<float>& samples, const std::optional<DecodingOptions>& options,
                              const TranscriptionCallback& callback, const SegmentCallback& segmentCallback,
                              std::stop_token stop) override {
        // Checked before anything is recorded or reported, so a run with a stop already requested
        // leaves no trace in `runOptions`.
        if (stop.stop_requested()) {
            throw std::system_error(std::make_error_code(std::errc::operation_canceled), "cancelled");
        }
        // Called without holding `mutex`: a hook may block until other runs arrive, and those runs
        // need to get through the locked part below.
        if (beforeRun) beforeRun(samples, options, callback);
        {
            std::lock_guard lock(mutex);
            // Entries are in order of arrival. With parallel runs that need not be the order of
            // the input arrays.
            runOptions.push_back(options);
        }
        TranscriptionSegment segment;
        segment.start = 0.0f;
        // The length of the input becomes the end time, which lets a test tell from a result which
        // samples it came from: 32000 samples end at 2.0 s.
        segment.end = static_cast<float>(samples.size()) / 16000.0f;
        segment.text = " part";
        segment.words = std::vector<WordTiming>{{" part", {}, 0.0f, segment.end, 1.0f}};
        if (segmentCallback) segmentCallback({segment});
        // The failure comes after the segment has been reported, so a failing run has already
        // reached the segment callback. It is chosen by exact sample count, which picks out one
        // chunk whatever order the chunks run in.
        if (failLength && samples.size() == *failLength) throw WhisperError::transcriptionFailed("scripted failure");
        return {std::make_shared<TranscriptionResult>(" part", std::vector<TranscriptionSegment>{segment}, "en")};
    }

    std::function<void(const std::vector<float>&, const std::optional<DecodingOptions>&, const TranscriptionCallback&)> beforeRun;
    std::optional<std::size_t> failLength;
    std::mutex mutex;
    std::vector<std::optional<DecodingOptions>> runOptions;
};

// Rethrowing is the way to read an exception held by pointer. The pointer must not be null, since
// std::rethrow_exception has no defined behaviour for that, so callers use this on outcomes
// expected to have failed.
std::string messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Sends 40 arrays with a worker count of 16, which must run as batches of 16, 16 and 8. The hook
// holds every run back until its batch is complete, so the peaks in `batchPeak` prove real
// parallelism and not just the right totals.
TEST(MurmeloBatchTest, BatchesOfTheLargestWorkerCountRunTogetherAndKeepInputOrder) {
    tandro::test::TempDir dir;
    ScriptedMurmelo engine(offlineConfig(dir.path()));

    // Each run waits (bounded) until its whole batch runs, so a batch is seen only if it is real.
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0, maxRunning = 0, incomplete = 0, started = 0;
    std::map<int, int> batchPeak;
    engine.beforeRun = [&](const std::vector<float>&, const std::optional<DecodingOptions>&, const TranscriptionCallback& callback) {
        // Sends a blank progress through the engine's own callback, before taking the lock so that
        // the two mutexes are never held together. The window ids counted further down must
        // therefore have been filled in by the engine.
        callback(TranscriptionProgress{});
        std::unique_lock lock(mutex);
        // Runs are numbered as they start: 0 to 15 fall in batch 0, 16 to 31 in batch 1 and 32 to
        // 39 in batch 2, the last one with just 8 members.
        const int batch = started++ / 16;
        const int expected = batch < 2 ? 16 : 8;
        ++running;
        maxRunning = std::max(maxRunning, running);
        batchPeak[batch] = std::max(batchPeak[batch], running);
        changed.notify_all();
        // Waits on the recorded peak and not on `running`: the first run to wake lowers `running`
        // again, and runs waking after it would then miss the condition. A batch that never fills
        // gives up after 5 s and is counted, so the test fails instead of hanging.
        if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return batchPeak[batch] >= expected; })) ++incomplete;
        --running;
    };
    std::vector<std::vector<float>> arrays;
    std::vector<std::optional<DecodingOptions>> options;
    for (int i = 0; i < 40; ++i) {
        // Every array has its own length, from 100 to 139 samples, so the end time in an outcome
        // shows which input it belongs to. Array 0 ends at 100 / 16000 = 0.00625 s.
        arrays.push_back(std::vector<float>(static_cast<std::size_t>(100 + i), 0.1f));
        DecodingOptions o;
        o.concurrentWorkerCount = 16;
        // Serves as a label: 40 different values must turn up in `runOptions`, which shows that
        // each array ran with its own options.
        o.sampleLength = i;
        options.push_back(o);
    }
    std::mutex seenMutex;
    std::map<int, std::size_t> reports;
    const auto outcomes = engine.transcribeSampleArraysWithOptions(arrays, options, std::nullopt,
                                                                   [&](const TranscriptionProgress& p) -> std::optional<bool> {
                                                                       std::lock_guard lock(seenMutex);
                                                                       ++reports[p.windowId];
                                                                       // An empty answer expresses no wish to stop or
                                                                       // continue, so the callback merely observes.
                                                                       return std::nullopt;
                                                                   });
    ASSERT_EQ(outcomes.size(), 40u);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        ASSERT_TRUE(outcomes[i].ok());
        EXPECT_EQ(outcomes[i].results.at(0)->segments().at(0).end, static_cast<float>(100 + i) / 16000.0f);
    }
    EXPECT_EQ(maxRunning, 16);
    EXPECT_EQ(incomplete, 0);
    EXPECT_EQ(batchPeak, (std::map<int, int>{{0, 16}, {1, 16}, {2, 8}}));
    EXPECT_EQ(reports.size(), 40u);
    // Id 33 belongs to the third batch, so finding it shows that ids count through the whole input
    // and do not start again with each batch.
    EXPECT_EQ(reports.count(33), 1u);
    std::set<int> lengths;
    for (const auto& o : engine.runOptions) lengths.insert(o->sampleLength);
    EXPECT_EQ(lengths.size(), 40u);
}

TEST(MurmeloBatchTest, EveryArrayGetsAnOutcomeWhateverTheCounts) {
    tandro::test::TempDir dir;
    ScriptedMurmelo engine(offlineConfig(dir.path()));
    const std::vector<std::vector<float>> arrays(3, std::vector<float>(50, 0.1f));

    // Mismatched lists: one failure per array, nothing transcribed.
    const auto unbalanced = engine.transcribeSampleArraysWithOptions(arrays, std::vector<std::optional<DecodingOptions>>(2));
    ASSERT_EQ(unbalanced.size(), 3u);
    for (const auto& outcome : unbalanced) {
        EXPECT_EQ(messageOf(outcome.error), "The number of audio arrays and decoding options must be balanced.");
    }
    // The options match the three arrays here, so the single seek offset is the one thing left to
    // be refused.
    const auto badOffsets = engine.transcribeSampleArraysWithOptions(arrays, std::vector<std::optional<DecodingOptions>>(3),
                                                                     std::vector<std::int64_t>{0});
    ASSERT_EQ(badOffsets.size(), 3u);
    EXPECT_EQ(messageOf(badOffsets[2].error), "The number of audio arrays and seek offset indexes must be balanced.");
    // Still empty after both calls: the counts are compared before any run starts.
    EXPECT_TRUE(engine.runOptions.empty());

    // Worker counts of 0 and below make one batch of everything.
    for (const int workers : {0, -3}) {
        DecodingOptions options;
        options.concurrentWorkerCount = workers;
        const auto outcomes = engine.transcribeSampleArraysReportingErrors(arrays, options);
        ASSERT_EQ(outcomes.size(), 3u) << workers;
        for (const auto& outcome : outcomes) EXPECT_TRUE(outcome.ok());
    }
    // No input is not an error and gives an empty list.
    EXPECT_TRUE(engine.transcribeSampleArrays({}).empty());

    // A cancelled caller still gets one outcome per array, each the cancellation.
    std::stop_source stop;
    // The stop is requested before the call, so no array can be finished ahead of it and all three
    // outcomes must be failures.
    stop.request_stop();
    const auto cancelled = engine.transcribeSampleArraysReportingErrors(arrays, std::nullopt, {}, stop.get_token());
    ASSERT_EQ(cancelled.size(), 3u);
    for (const auto& outcome : cancelled) EXPECT_FALSE(outcome.ok());
}

// Puts a missing file between two good ones. Its failure has to stay in its own slot, without
// ending the batch or moving the third result forward.
TEST(MurmeloBatchTest, FilesReportStagesAndPerFileOutcomes) {
    tandro::test::TempDir dir;
    ScriptedMurmelo engine(offlineConfig(dir.path()));
    std::vector<TranscriptionState> states;
    engine.setTranscriptionStateCallback([&](TranscriptionState state) { states.push_back(state); });
    const auto first = dir / "first.wav";
    const auto third = dir / "third.wav";
    test::writeWavInt16(first, 16000, {tone(16000)});
    // Twice as long as the first file, so an end near 2.0 s in slot 2 proves that the result is
    // really that of the third file.
    test::writeWavInt16(third, 16000, {tone(32000)});

    const auto outcomes = engine.transcribeFilesReportingErrors({first.string(), (dir / "missing.wav").string(), third.string()});
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[0].ok());
    EXPECT_FALSE(outcomes[1].ok());
    EXPECT_NE(messageOf(outcomes[1].error).find("Resource path does not exist"), std::string::npos);
    ASSERT_TRUE(outcomes[2].ok());
    EXPECT_NEAR(outcomes[2].results.at(0)->segments().at(0).end, 2.0f, 0.01f);
    // Three files give one sequence of stages: the states describe the whole call and are not
    // repeated per file.
    EXPECT_EQ(states, (std::vector<TranscriptionState>{TranscriptionState::convertingAudio, TranscriptionState::transcribing,
                                                       TranscriptionState::finished}));
    // The plain variant keeps the positions as well but drops the reason: a failed file is an
    // empty optional.
    const auto plain = engine.transcribeFiles({first.string(), (dir / "missing.wav").string()});
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_TRUE(plain[0].has_value());
    EXPECT_FALSE(plain[1].has_value());
    EXPECT_GT(engine.currentTimings().audioLoading, 0.0);

    // A single file that cannot be loaded reports converting only.
    states.clear();
    EXPECT_ANY_THROW(engine.transcribeFile((dir / "missing.wav").string()));
    EXPECT_EQ(states, std::vector<TranscriptionState>{TranscriptionState::convertingAudio});
}

// Cuts 70 s of audio at two pauses and checks that times, word times and seeks of each chunk are
// moved by the chunk's start. The scripted run always reports from 0, so every offset seen here
// was added by the engine.
TEST(MurmeloChunkingTest, ChunkResultsLandAtTheirPlaceInTheWholeAudio) {
    tandro::test::TempDir dir;
    ScriptedMurmelo engine(offlineConfig(dir.path()));
    // 70 s of voice with pauses at 22.0-23.0 s and 44.0-44.6 s: the chunker cuts in their middles.
    auto samples = tone(70 * 16000);
    // At 16000 samples a second the first pause is samples 352000 to 368000, with its middle at
    // 360000 (22.5 s). The second is 704000 to 713600, with its middle at 708800 (44.3 s). These
    // middles are the expected chunk borders.
    std::fill(samples.begin() + 352000, samples.begin() + 368000, 0.0f);
    std::fill(samples.begin() + 704000, samples.begin() + 713600, 0.0f);
    std::mutex mutex;
    std::vector<TranscriptionSegment> live;
    engine.setSegmentDiscoveryCallback([&](const std::vector<TranscriptionSegment>& segments) {
        // Chunks may be transcribed in parallel, so segments can be discovered on several threads
        // at the same time.
        std::lock_guard lock(mutex);
        live.insert(live.end(), segments.begin(), segments.end());
    });
    DecodingOptions options;
    options.chunkingStrategy = ChunkingStrategy::vad;
    options.verbose = false;

    const auto results = engine.transcribeSamples(samples, options);
    ASSERT_EQ(results.size(), 3u);
    const std::vector<std::pair<float, float>> expected{{0.0f, 22.5f}, {22.5f, 44.3f}, {44.3f, 70.0f}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto segment = results[i]->segments().at(0);
        EXPECT_FLOAT_EQ(segment.start, expected[i].first);
        EXPECT_FLOAT_EQ(segment.end, expected[i].second);
        EXPECT_FLOAT_EQ(segment.words->at(0).start, expected[i].first);
        // Seeks are in samples while the expected values are in seconds: 22.5 s is sample 360000.
        // The product is rounded because 44.3 has no exact float value, and cutting it off could
        // land one sample short.
        EXPECT_EQ(segment.seek, static_cast<int>(std::lround(expected[i].first * 16000)));
        EXPECT_FLOAT_EQ(*results[i]->seekTime(), expected[i].first);
    }
    // The live segments carry whole-audio seeks and times alike.
    ASSERT_EQ(live.size(), 3u);
    // Chunks report in whatever order they finish, so the live segments are put in audio order
    // before they are compared by index.
    std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.seek < b.seek; });
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(live[i].start, expected[i].first);
        EXPECT_FLOAT_EQ(live[i].end, expected[i].second);
        EXPECT_EQ(live[i].seek, static_cast<int>(std::lround(expected[i].first * 16000)));
    }
    // Chunks are transcribed without the clip times of the whole.
    for (const auto& o : engine.runOptions) EXPECT_TRUE(o->clipTimestamps.empty());

    // A chunk that fails fails the whole transcription instead of leaving a hole.
    engine.failLength = 708800 - 360000;
    EXPECT_THROW(engine.transcribeSamples(samples, options), WhisperError);

    // Without vad, or for exactly one window, there is one plain run.
    engine.failLength.reset();
    engine.runOptions.clear();
    // 480000 samples are exactly 30 s, one window. The strategy is still vad here, so this covers
    // the upper limit at which no chunking takes place.
    EXPECT_EQ(engine.transcribeSamples(tone(480000), options).size(), 1u);
    options.chunkingStrategy = ChunkingStrategy::none;
    EXPECT_EQ(engine.transcribeSamples(samples, options).size(), 1u);
    EXPECT_EQ(engine.transcribeSamples(samples).size(), 1u);
    // One run for each of the three calls above; any chunking would have raised the number.
    EXPECT_EQ(engine.runOptions.size(), 3u);

    // Clip times beyond the audio are clamped to it.
    engine.runOptions.clear();
    // The audio below lasts 10 s, so the end at 500 s becomes 10 s while the start at 2 s is
    // already inside and stays.
    options.clipTimestamps = {2.0f, 500.0f};
    engine.transcribeSamples(tone(10 * 16000), options);
    EXPECT_EQ(engine.runOptions.at(0)->clipTimestamps, (std::vector<float>{2.0f, 10.0f}));
}

// "Hears" where speech begins in a window: the one-element output holds the second (in 0.02 s
// steps) of the window's first loud sample, or -1 for a window without one. The carrying
// encoder hands it to the scripted decoder as the step's `windowStart`.
class OnsetFeatureExtractor : public FeatureExtracting {
public:
    std::optional<int> melCount() const override { return 1; }
    std::optional<int> windowSamples() const override { return 480000; }
    std::optional<MLMultiArray> logMelSpectrogram(const MLMultiArray& audio, std::stop_token) override {
        float onset = -1.0f;
        const std::vector<float> samples = audio.toFloatVector();
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // The threshold lies far below the tone's amplitude of 0.3 and above the zeros of
            // silence and padding. The tone's very first sample is zero, so the sample found is
            // usually the one after it.
            if (std::fabs(samples[i]) > 0.01f) {
                // Rounding to steps of 0.02 s removes that one-sample delay, so the script can
                // compare exactly. Speech 5 s into a window is found at index 80001, about 5.00006
                // s, and comes out as 5.0.
                onset = std::round(static_cast<float>(i) / 16000.0f / 0.02f) * 0.02f;
                break;
            }
        }
        return MLMultiArray::initFilled({1}, MLMultiArrayDataType::Float32, onset);
    }
};

// An engine whose components are given: nothing to load from its folder.
class GivenComponentsMurmelo : public Murmelo {
public:
    using Murmelo::Murmelo;
    // The folder of this test holds audio and no models, so a real load would fail. The components
    // passed in the config are ready as they are.
    void loadModels(bool) override {}
};

// 70 s of audio with 35 s of silence in the middle, through the engine's file transcription:
// the first window ends at the silence, the next one lies wholly in it and is judged silent, and
// the words after it come back with their times after it.
TEST(MurmeloTranscriptionTest, WordsAfterALongSilenceKeepTheirTimes) {
    using test::kSpecial;
    using test::ScriptedLogits;
    using test::ScriptedStep;
    using test::ts;
    tandro::test::TempDir dir;
    auto samples = tone(70 * 16000);
    std::fill(samples.begin() + 280000, samples.begin() + 840000, 0.0f);  // 17.5 s to 52.5 s
    const fs::path file = dir / "pause.wav";
    test::writeWavFloat(file, 16000, {samples});

    auto tokenizer = std::make_shared<test::FakeTokenizer>();
    auto decoder = std::make_shared<test::ScriptedDecoderModel>();
    decoder->setTokenizer(tokenizer);
    decoder->setIsModelMultilingual(true);
    constexpr int hello = 1, world = 2, again = 3, end = 9;
    // After the prompt [sot, language, task, <|0.00|>]: the tokens, then the end token.
    auto say = [](const std::vector<int>& tokens, const ScriptedStep& step) -> ScriptedLogits {
        // Positions count from 0 and the prompt takes four, so the step at position 3 sees the
        // last prompt token and predicts the first spoken one. Position 5 gives tokens[2], and the
        // first position past the list gives the end token.
        const int index = step.position - 3;
        if (index < 0) return {{kSpecial.englishToken, 10.0f}};
        if (index < static_cast<int>(tokens.size())) return {{tokens[static_cast<std::size_t>(index)], 10.0f}};
        return {{kSpecial.endToken, 10.0f}};
    };
    decoder->script = [&](const ScriptedStep& step) -> ScriptedLogits {
        const float onset = step.windowStart;
        if (onset == 0.0f) return say({hello, world, ts(17.5), ts(17.5)}, step);  // speech up to the pause
        if (onset > 0.0f) return say({again, end, ts(22.0)}, step);               // speech 5 s into the window
        // Silence: the no-speech token leads, then unsure mumbling.
        if (step.token == kSpecial.startOfTranscriptToken) return {{kSpecial.noSpeechToken, 8.0f}, {kSpecial.englishToken, 4.0f}};
        const int index = step.position - 3;
        if (index < 0) return {{kSpecial.englishToken, 10.0f}};
        if (index >= 30) return {{kSpecial.endToken, 10.0f}};
        // Four equal logits leave each token a probability of at most 1/4, a log probability of
        // about -1.39 or lower. Whisper's usual rule skips a window when no-speech is likely and
        // the average log probability is low, so both halves are scripted. Steps of 7 keep the
        // groups apart (1000 to 1003, then 1007 to 1010), so the mumbling does not repeat itself.
        const int base = 1000 + 7 * index;
        return {{base, 0.0f}, {base + 1, 0.0f}, {base + 2, 0.0f}, {base + 3, 0.0f}};
    };
    // Each token attends to the audio where it is said (row = the predicted token's position).
    decoder->stepAlignmentFrame = [](const ScriptedStep& step) {
        const int row = step.position + 1;
        const std::vector<int> first{0, 0, 1, 2, 100, 200, 875, 875};   // window 1
        // Window 3: speech from 5 s, "again" at 6 s and "end" right after it; the closing
        // timestamp's step looks where the speech ends.
        const std::vector<int> third{0, 0, 1, 250, 300, 330, 360};
        const auto& frames = step.windowStart > 0.0f ? third : first;
        // Rows past the end of the table stay on its last frame, since decoding may take more
        // steps than the table has entries. The silent window uses the first table, as its onset
        // of -1 is not above 0.
        return frames[static_cast<std::size_t>(std::min<int>(row, static_cast<int>(frames.size()) - 1))];
    };

    for (const bool wordTimestamps : {false, true}) {
        SCOPED_TRACE(wordTimestamps ? "word timestamps" : "segments only");
        // The decoder is shared by both passes, so the steps of the first would otherwise count in
        // the second.
        decoder->steps.clear();
        MurmeloConfig config = offlineConfig(dir.path());
        config.featureExtractor = std::make_shared<OnsetFeatureExtractor>();
        config.audioEncoder = std::make_shared<test::CarryingEncoder>();
        config.textDecoder = decoder;
        GivenComponentsMurmelo engine(config);
        engine.setTokenizer(tokenizer);
        DecodingOptions options;
        options.verbose = false;
        options.wordTimestamps = wordTimestamps;
        const auto results = engine.transcribeFile(file.string(), options);

        ASSERT_EQ(results.size(), 1u);
        const auto& result = *results[0];
        EXPECT_EQ(result.text(), "hello world again end");
        std::set<float> onsets;
        for (const auto& step : decoder->steps) onsets.insert(step.windowStart);
        // The 5.0 also fixes where the third window starts: speech begins at 52.5 s, so that
        // window must start at 47.5 s. Any other seek would show another onset.
        EXPECT_EQ(onsets, (std::set<float>{-1.0f, 0.0f, 5.0f})) << "speech, silence, speech";

        // The window after the silent one gives the speech's segment, from that window's seek.
        const auto segments = result.segments();
        ASSERT_EQ(segments.size(), 2u);
        EXPECT_EQ(segments[0].seek, 0);
        EXPECT_LE(segments[0].end, 17.5f);
        // The first window ends at its closing timestamp of 17.5 s, and the silent one is skipped
        // over its full 30 s, which gives 47.5 s or sample 760000.
        EXPECT_EQ(segments[1].seek, 47.5 * 16000);
        EXPECT_GE(segments[1].start, 47.5f);
        EXPECT_NE(segments[1].text.find(" again end"), std::string::npos);
        // Without word timings the segment's end comes straight from the scripted timestamp: 47.5
        // + 22 = 69.5 s. With them, the checks below ask for bounds and order instead of exact
        // times.
        if (!wordTimestamps) {
            EXPECT_FLOAT_EQ(segments[1].end, 69.5f) << "the closing timestamp 22 s into the window";
            continue;
        }

        // Word timings put the words where they are said: after the silence.
        const auto words = result.allWords();
        ASSERT_EQ(words.size(), 4u);
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(words[i].word);
            EXPECT_LE(words[i].end, 17.5f);
        }
        for (std::size_t i = 2; i < 4; ++i) {
            SCOPED_TRACE(words[i].word);
            // The third window starts 5 s before the speech does. A word placed at the window's
            // start, at 47.5 s, would lie in the silence and fail here.
            EXPECT_GE(words[i].start, 52.5f);
            EXPECT_LE(words[i].end, 70.0f);
            EXPECT_GE(words[i].start, words[i - 1].end);
        }
        EXPECT_EQ(words[2].word, " again");
        EXPECT_LT(words[2].start, 53.5f) << "it starts before its own peak at 6 s into the window";
        EXPECT_GE(segments[1].start, 52.5f) << "the segment after the silence starts with its speech";
    }
}

// Counts the engine's requests to stop microphone capture.
class CountingProcessor : public AudioProcessing {
public:
    std::optional<MLMultiArray> padOrTrim(const std::vector<float>& samples, std::int64_t startIndex,
                                          std::int64_t length) const override {
        // Forwards to the real padding and trimming, so that transcription works as usual and just
        // the stop requests are watched.
        return AudioProcessor::padOrTrimArray(samples, startIndex, length);
    }
    void stopRecording() override { ++stops; }
    std::atomic<int> stops{0};
};

// Expects one stop request from clearing the state and a second from the destructor. The test
// keeps its own shared pointer to the processor, so the counter can still be read after the engine
// is gone.
TEST(MurmeloStateTest, ClearingStateAndDestructionStopCapture) {
    tandro::test::TempDir dir;
    auto processor = std::make_shared<CountingProcessor>();
    auto config = offlineConfig(dir.path());
    config.audioProcessor = processor;
    {
        ScriptedMurmelo engine(config);
        EXPECT_EQ(engine.audioProcessor(), processor);
        test::writeWavInt16(dir / "a.wav", 16000, {tone(1600)});
        engine.transcribeFile((dir / "a.wav").string());
        // Makes sure there is a timing to lose; otherwise the comparison with default timings
        // after clearing would prove nothing.
        EXPECT_GT(engine.currentTimings().audioLoading, 0.0);
        engine.clearState();
        EXPECT_EQ(processor->stops.load(), 1);
        EXPECT_EQ(engine.currentTimings(), TranscriptionTimings());
    }
    EXPECT_EQ(processor->stops.load(), 2);
}

// ---- On a tiny generated model ---------------------------------------------------------------

class MurmeloModelTest : public tandro::test::TinyModelSuite {
protected:
    // Keeps runs on the generated model short: at most 12 tokens per decoding and one retry at
    // another temperature. The tests using it check structure, times and states and not the words.
    static DecodingOptions quickOptions() {
        DecodingOptions options;
        options.sampleLength = 12;
        options.temperatureFallbackCount = 1;
        options.verbose = false;
        return options;
    }
};

using StateChange = std::pair<ModelState, ModelState>;

TEST_F(MurmeloModelTest, PrewarmThenLoadReportsEveryStateAndLoadsTheTokenizer) {
    Murmelo engine(offlineConfig(modelFolder()));
    std::vector<StateChange> changes;
    engine.setModelStateCallback([&](ModelState from, ModelState to) { changes.emplace_back(from, to); });
    engine.prewarmModels();
    // Prewarming does not keep the model: the state becomes prewarmed, yet there is no model to
    // run until loadModels is called.
    EXPECT_FALSE(std::dynamic_pointer_cast<WhisperMLModel>(engine.audioEncoder())->model());
    engine.loadModels();
    EXPECT_EQ(changes, (std::vector<StateChange>{{ModelState::unloaded, ModelState::prewarming},
                                                 {ModelState::prewarming, ModelState::prewarmed},
                                                 {ModelState::prewarmed, ModelState::loading},
                                                 {ModelState::loading, ModelState::loaded}}));
    const auto timings = engine.currentTimings();
    EXPECT_GT(timings.prewarmLoadTime, 0.0);
    // The total covers the prewarm as well, so it can never be the smaller of the two.
    EXPECT_GE(timings.modelLoading, timings.prewarmLoadTime);
    EXPECT_GT(timings.decoderLoadTime, 0.0);
    ASSERT_TRUE(engine.tokenizer());
    // Compares pointers: decoder and engine must share one tokenizer, not hold two equal ones.
    EXPECT_EQ(engine.textDecoder()->tokenizer(), engine.tokenizer());
    EXPECT_TRUE(engine.textDecoder()->isModelMultilingual());
    EXPECT_TRUE(engine.textDecoder()->prefillData());
    EXPECT_EQ(engine.modelVariant(), ModelVariant::base);  // 51865 tokens, width 32

    changes.clear();
    engine.unloadModels();
    EXPECT_EQ(changes, (std::vector<StateChange>{{ModelState::loaded, ModelState::unloading},
                                                 {ModelState::unloading, ModelState::unloaded}}));
    EXPECT_FALSE(std::dynamic_pointer_cast<WhisperMLModel>(engine.textDecoder())->model());
    // Unloading lets go of the models but leaves the tokenizer in place.
    EXPECT_TRUE(engine.tokenizer());

    // Loading from the constructor when a folder is given and `load` is absent.
    Murmelo loaded(offlineConfig(modelFolder(), std::nullopt));
    EXPECT_EQ(loaded.modelState(), ModelState::loaded);
}

TEST_F(MurmeloModelTest, AFailedLoadLeavesNothingLoadedAndSaysSo) {
    tandro::test::TempDir partial;
    // Works on a copy, because the generated model folder is shared with the other tests of the
    // suite and must stay whole.
    fs::copy(modelFolder(), partial.path(), fs::copy_options::recursive);
    fs::remove_all(partial / "AudioEncoder.mlmodelc");
    Murmelo engine(offlineConfig(partial.path()));
    std::vector<StateChange> changes;
    engine.setModelStateCallback([&](ModelState from, ModelState to) { changes.emplace_back(from, to); });
    try {
        engine.loadModels();
        // Reached if loading does not throw. FAIL reports the error and leaves the test, so a
        // missing exception cannot pass unnoticed.
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e, WhisperError::modelsUnavailable("Model file not found at " + (partial / "AudioEncoder.mlmodelc").string()));
    }
    // The state goes back to unloaded instead of staying at loading, so callers can tell that the
    // attempt is over.
    EXPECT_EQ(changes, (std::vector<StateChange>{{ModelState::unloaded, ModelState::loading},
                                                 {ModelState::loading, ModelState::unloaded}}));

    // A model that fails while loading: the ones loaded before it are let go again.
    tandro::test::TempDir corrupt;
    fs::copy(modelFolder(), corrupt.path(), fs::copy_options::recursive);
    // The model's folder is still there, so this gets beyond the missing-file error above and
    // fails while the description is being read.
    tandro::test::writeFile(corrupt / "AudioEncoder.mlmodelc/model.json", "{broken");
    Murmelo broken(offlineConfig(corrupt.path()));
    EXPECT_ANY_THROW(broken.loadModels());
    EXPECT_EQ(broken.modelState(), ModelState::unloaded);
    EXPECT_FALSE(std::dynamic_pointer_cast<WhisperMLModel>(broken.featureExtractor())->model());
    EXPECT_FALSE(std::dynamic_pointer_cast<WhisperMLModel>(broken.textDecoder())->model());
}

TEST_F(MurmeloModelTest, TranscribesGeneratedWavAndM4AFiles) {
    tandro::test::TempDir dir;
    const auto wav = dir / "speech.wav";
    const auto m4a = dir / "speech.m4a";
    // 3 * 44100 samples make 3 s at the files' own rate of 44100. The pitch is then higher than
    // 440 Hz, which does not matter here. The WAV has two channels and the M4A one, so both mixing
    // down and resampling are exercised.
    const auto signal = tone(3 * 44100);
    test::writeWavInt16(wav, 44100, {signal, signal});
    ASSERT_TRUE(test::encodeAudio(m4a, "aac", "ipod", 44100, {signal}));

    Murmelo engine(offlineConfig(modelFolder()));
    std::vector<TranscriptionState> states;
    engine.setTranscriptionStateCallback([&](TranscriptionState state) { states.push_back(state); });
    for (const auto& file : {wav, m4a}) {
        states.clear();
        const auto results = engine.transcribeFile(file.string(), quickOptions());
        ASSERT_EQ(results.size(), 1u) << file;
        EXPECT_EQ(states, (std::vector<TranscriptionState>{TranscriptionState::convertingAudio, TranscriptionState::transcribing,
                                                           TranscriptionState::finished}));
        EXPECT_GT(results[0]->timings().audioLoading, 0.0);
        // The tolerance leaves room for resampling and for AAC, which codes in whole frames and so
        // may pad the signal a little.
        EXPECT_NEAR(results[0]->timings().inputAudioSeconds, 3.0, 0.1) << file;
        for (const auto& segment : results[0]->segments()) EXPECT_LE(segment.end, 30.0f);
    }
    // Nothing here called loadModels: the first transcription loaded the models by itself.
    EXPECT_EQ(engine.modelState(), ModelState::loaded);
    // The application's road: no options, first result.
    EXPECT_TRUE(engine.transcribeFileFirstResult(wav.string()));
}

// A transcription marks its stages as profiling intervals: each window's feature
// extraction and encoding, the run and each window's decoding, each on its own
// channel, every interval begun once and ended once.
TEST_F(MurmeloModelTest, TranscriptionOpensAndClosesTheStagesIntervals) {
    tandro::test::TempDir dir;
    test::writeWavInt16(dir / "speech.wav", 16000, {tone(2 * 16000)});
    Murmelo engine(offlineConfig(modelFolder()));
    std::mutex mutex;
    std::vector<SignpostEvent> events;
    Signposter::setSink([&](const SignpostEvent& event) {
        std::lock_guard lock(mutex);
        events.push_back(event);
    });
    engine.transcribeFile((dir / "speech.wav").string(), quickOptions());
    // The sink refers to `mutex` and `events`, which live on this stack, so it is taken out before
    // they go. Removing it here also keeps later events out of the list while it is read.
    Signposter::setSink({});

    const std::map<std::string, std::string> categories = {{"ExtractAudioFeatures", "FeatureExtractor"},
                                                           {"EncodeAudio", "AudioEncoding"},
                                                           {"TranscribeAudio", "TranscribeTask"},
                                                           {"Decode", "TranscribeTask"}};
    std::map<std::string, int> begun;
    // Intervals that have begun and not yet ended, by id. A begin must add a new id and an end
    // must find its id under the same name, so an empty map at the end means that all were closed.
    std::map<std::uint64_t, std::string> open;
    for (const SignpostEvent& event : events) {
        SCOPED_TRACE(event.name);
        ASSERT_TRUE(categories.count(event.name));
        EXPECT_EQ(event.subsystem, "com.pellam.murmelo");
        EXPECT_EQ(event.category, categories.at(event.name));
        EXPECT_EQ(event.message, "");
        if (event.kind == SignpostEvent::Kind::begin) {
            ++begun[event.name];
            EXPECT_TRUE(open.emplace(event.id, event.name).second);
        } else {
            ASSERT_TRUE(open.count(event.id));
            EXPECT_EQ(open[event.id], event.name);
            open.erase(event.id);
        }
    }
    EXPECT_TRUE(open.empty());
    EXPECT_EQ(begun["TranscribeAudio"], 1);
    // The number of windows and decoding passes depends on what the generated model produces, so
    // these stages are required at least once and not a fixed number of times.
    for (const char* name : {"ExtractAudioFeatures", "EncodeAudio", "Decode"}) EXPECT_GE(begun[name], 1) << name;
}

// Starts 17 transcriptions at once on an engine that has not been loaded. Each of them needs the
// models, but the recorded states must show a single load that the others waited for.
TEST_F(MurmeloModelTest, ConcurrentTranscriptionsOfAnUnloadedEngineLoadOnce) {
    Murmelo engine(offlineConfig(modelFolder()));
    std::mutex mutex;
    std::vector<StateChange> changes;
    engine.setModelStateCallback([&](ModelState from, ModelState to) {
        std::lock_guard lock(mutex);
        changes.emplace_back(from, to);
    });
    constexpr int kRuns = 17;
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([&, i] {
            const auto results = engine.transcribeSamples(tone(16000 + 1000 * static_cast<std::size_t>(i)), quickOptions());
            // Successes are counted in an atomic and checked after the joins, which keeps the
            // assertions on the main thread.
            if (results.size() == 1) ++done;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(done.load(), kRuns);
    EXPECT_EQ(changes, (std::vector<StateChange>{{ModelState::unloaded, ModelState::loading},
                                                 {ModelState::loading, ModelState::loaded}}));
}

// Uses the same audio as the scripted chunking test, so the same borders at 22.5 s and 44.3 s are
// expected. What the generated model says is not fixed, so its segments are held to lower bounds:
// none may start before its chunk.
TEST_F(MurmeloModelTest, LongAudioIsChunkedAtItsPausesOnTheRealPipeline) {
    Murmelo engine(offlineConfig(modelFolder()));
    auto samples = tone(70 * 16000);
    std::fill(samples.begin() + 352000, samples.begin() + 368000, 0.0f);
    std::fill(samples.begin() + 704000, samples.begin() + 713600, 0.0f);
    auto options = quickOptions();
    options.chunkingStrategy = ChunkingStrategy::vad;
    const auto results = engine.transcribeSamples(samples, options);
    ASSERT_EQ(results.size(), 3u);
    const float offsets[] = {0.0f, 22.5f, 44.3f};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(*results[i]->seekTime(), offsets[i]);
        for (const auto& segment : results[i]->segments()) {
            EXPECT_GE(segment.start, offsets[i]);
            EXPECT_GE(segment.seek, static_cast<int>(std::lround(offsets[i] * 16000)));
        }
    }
}

TEST_F(MurmeloModelTest, LanguageDetectionLooksAtTheFirstWindow) {
    Murmelo engine(offlineConfig(modelFolder()));
    const auto [language, probabilities] = engine.detectLanguage(tone(5 * 16000));
    // Detection, like transcription, loads the models when they are not loaded yet.
    EXPECT_EQ(engine.modelState(), ModelState::loaded);
    EXPECT_FALSE(language.empty());
    EXPECT_TRUE(probabilities.count(language));
    try {
        // Empty audio is refused with an error of its own rather than being padded to a silent
        // window.
        engine.detectLanguage({});
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e, WhisperError::transcriptionFailed("Audio samples are nil"));
    }
    try {
        engine.detectLanguageOfFile("/no/such/file.wav");
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e, WhisperError::loadAudioFailed("Resource path does not exist /no/such/file.wav"));
    }
    // Comes last, because once the decoder counts as not multilingual, detection is refused
    // whatever the audio holds.
    engine.textDecoder()->setIsModelMultilingual(false);
    try {
        engine.detectLanguage(tone(16000));
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e, WhisperError::decodingFailed("Language detection not supported for this model"));
    }
}

}  // namespace
}  // namespace murmelo
