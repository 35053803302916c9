/*
 * Checks AudioStreamTranscriber from captured audio to confirmed segments. A ScriptedCaptureSystem
 * takes the microphone's place: samples given to its engine land in the AudioProcessor's buffer, a
 * pass hands that buffer to a TranscribeTask, and the segments that come back update the State
 * reported to the change callback. Some tests start recording and call runPass() by hand on the
 * test's thread; others run the blocking start() on a second thread, wait with eventually() until
 * the engine runs, and only then deliver audio. The last test puts a small generated model in
 * place of ScriptedTask.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "engine/audio/audio_processor.h"
#include "engine/decoding/segment_seeker.h"
#include "engine/decoding/text_decoder.h"
#include "engine/models/audio_encoder.h"
#include "engine/models/feature_extractor.h"
#include "engine/models/text_decoder_context_prefill.h"
#include "engine/models/whisper_tokenizer_wrapper.h"
#include "engine/streaming/audio_stream_transcriber.h"
#include "engine/support/logging.h"
#include "engine/whisper_error.h"
#include "platform/audio_capture/audio_capture_error.h"
#include "platform/audio_capture/scripted_capture_system.h"
#include "platform/tokenizer/bpe_tokenizer.h"
#include "tests/engine/tiny_model_parts.h"
#include "tests/support/temp_dir.h"
#include "tools/tiny_model_generator.h"

namespace murmelo {
namespace {

using State = AudioStreamTranscriber::State;

// Waits (bounded) for a condition another thread brings about.
bool eventually(const std::function<bool()>& condition) {
    // The condition is polled from the test's thread while another thread changes what it reads,
    // so it has to do its own locking or read atomics. A timeout gives false, which lets the
    // caller fail with an assertion and not spin for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TranscriptionSegment segment(int id, float start, float end, std::string text) {
    TranscriptionSegment s;
    s.id = id;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    return s;
}

// Speech stand-in: a loud two-tone burst; and room silence.
std::vector<float> speech(double seconds) {
    // The length is cut to whole samples, and the phase starts at 0 in each call. The peak stays
    // below 0.3 * 1.5 = 0.45.
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 220.0 * i / 16000.0) + 0.5 * std::sin(2 * M_PI * 1330.0 * i / 16000.0));
    }
    return samples;
}
std::vector<float> silence(double seconds) {
    // A fixed seed makes the noise the same in each run, so voice detection cannot pass or fail by
    // chance.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.001f, 0.001f);
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (auto& s : samples) s = noise(random);
    return samples;
}

// A transcribe task that answers scripted segments and records what each pass asked for.
class ScriptedTask : public TranscribeTask {
public:
    // What one pass asked for: the length of the buffer it sent and the clip start, in seconds,
    // from which it wanted the transcription.
    struct Call {
        std::size_t sampleCount;
        float clip;
    };
    // The model parts are null, which works only because run() is overridden and does not call the
    // base version.
    ScriptedTask() : TranscribeTask(TranscriptionTimings{}, nullptr, std::make_shared<AudioProcessor>(), nullptr, nullptr, nullptr, nullptr, nullptr) {}

    std::shared_ptr<TranscriptionResult> run(const std::vector<float>& samples, const std::optional<DecodingOptions>& options,
                                             const TranscriptionCallback& callback, std::stop_token) override {
        // The answer is taken out of the queue under the lock but called after it is released.
        // Callbacks and scripted answers can therefore run while the test thread enqueues or reads
        // calls, and could themselves use this object without a deadlock.
        std::function<std::vector<TranscriptionSegment>(float)> answer;
        {
            std::lock_guard lock(mutex);
            // Relies on the pass to set options and at least one clip timestamp; at() throws if
            // the list is empty.
            calls.push_back(Call{samples.size(), options->clipTimestamps.at(0)});
            if (!answers.empty()) {
                answer = std::move(answers.front());
                answers.pop_front();
            }
        }
        // Read without the lock, so a test has to fill progresses before the pass that should
        // report them. The callback's answer is ignored, so an early stop does not shorten a
        // scripted pass.
        for (const auto& progress : progresses) callback(progress);
        // With no answer queued, the pass is still recorded and returns a result without scripted
        // segments. Tests that only count passes rely on this.
        if (!answer) return std::make_shared<TranscriptionResult>();
        return std::make_shared<TranscriptionResult>("", answer(options->clipTimestamps.at(0)));
    }

    // Answers are used up in the order they were queued, one for each pass. The function receives
    // the clip start, so a test can check it at the moment of the pass.
    void enqueue(std::function<std::vector<TranscriptionSegment>(float)> answer) {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(answer));
    }
    void enqueue(std::vector<TranscriptionSegment> segments) {
        // The segments are captured by value because the pass may run long after this call
        // returned.
        enqueue([segments](float) { return segments; });
    }
    // Returns a copy, so a test can look at it while the loop goes on adding calls.
    std::vector<Call> recorded() {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::vector<TranscriptionProgress> progresses;

private:
    std::mutex mutex;
    std::deque<std::function<std::vector<TranscriptionSegment>(float)>> answers;
    std::vector<Call> calls;
};

// Wires a scripted microphone to a real AudioProcessor and a transcriber with a scripted task. The
// change callback writes to changes under mutex, possibly from the loop's thread.
struct TranscriberFixture : ::testing::Test {
    std::shared_ptr<ScriptedCaptureSystem> system = std::make_shared<ScriptedCaptureSystem>();
    std::shared_ptr<AudioProcessor> processor;
    std::shared_ptr<ScriptedTask> task = std::make_shared<ScriptedTask>();
    std::unique_ptr<AudioStreamTranscriber> transcriber;
    std::mutex mutex;
    std::vector<std::pair<State, State>> changes;

    void SetUp() override {
        system->setDevices(std::vector<CaptureDevice>{{1, "Microphone", 1}});
        system->setDefaultDevice(1);
        // The device already runs at 16 kHz mono, so delivered samples reach the buffer one for
        // one and the tests can state exact sample counts.
        system->setFormat(1, {16000.0, 1, false});
        processor = std::make_shared<AudioProcessor>(system);
        // Voice detection is checked on its own below; elsewhere every pass with new audio runs.
        transcriber = make(false);
    }
    std::unique_ptr<AudioStreamTranscriber> make(bool useVAD) {
        // The 2 is the number of trailing segments held back as unconfirmed: a pass that returns
        // five segments can confirm at most three.
        return std::make_unique<AudioStreamTranscriber>(task, processor, DecodingOptions{}, 2, 0.3f, 60, useVAD,
                                                        [this](const State& before, const State& after) {
                                                            // The mutex is not recursive and this runs during a
                                                            // pass, so a test must release it before calling
                                                            // runPass().
                                                            std::lock_guard lock(mutex);
                                                            changes.emplace_back(before, after);
                                                        });
    }
    void deliver(const std::vector<float>& samples) {
        // There is no engine until a recording has started. A failed ASSERT here ends only this
        // helper, not the test that called it.
        auto* engine = system->lastEngine();
        ASSERT_NE(engine, nullptr);
        ASSERT_TRUE(engine->deliver({samples}));
    }
    std::size_t changeCount() {
        std::lock_guard lock(mutex);
        return changes.size();
    }
};

TEST_F(TranscriberFixture, APassNeedsMoreThanASecondOfNewAudioWithVoice) {
    transcriber = make(true);
    // Starts the capture without the transcriber's own loop, so passes happen only where the test
    // calls runPass().
    processor->startRecordingLive();
    struct Step {
        const char* name;
        std::vector<float> audio;
        std::size_t passes;
    };
    // The audio adds up over the steps: 14400, 16000, 16001 and 32001 samples. Exactly one second
    // is not enough. The third step passes that limit by a single sample, so there only the voice
    // check holds the pass back.
    const std::vector<Step> steps = {
        {"0.9 s", speech(0.9), 0},
        {"exactly 1.0 s", speech(0.1), 0},
        {"16,001 samples of silence: no voice", silence(1.0 / 16000.0), 0},
        {"more speech", speech(1.0), 1},
    };
    for (const auto& step : steps) {
        deliver(step.audio);
        transcriber->runPass();
        EXPECT_EQ(task->recorded().size(), step.passes) << step.name;
        if (step.passes == 0) {
            EXPECT_EQ(transcriber->state().currentText, "Waiting for speech...") << step.name;
        }
    }
    // The pass receives everything since the recording began, so the three declined passes threw
    // nothing away. The size is then remembered in lastBufferSize, from which the next pass counts
    // its new audio.
    EXPECT_EQ(task->recorded()[0].sampleCount, 16000u * 2 + 1);
    EXPECT_EQ(transcriber->state().lastBufferSize, 16000 * 2 + 1);
    EXPECT_EQ(transcriber->state().currentText, "");

    // Without voice detection silence is transcribed too.
    auto noVad = make(false);
    // Recording again starts with an empty buffer, so the 1.5 s of noise is all that this
    // transcriber sees.
    processor->startRecordingLive();
    deliver(silence(1.5));
    noVad->runPass();
    EXPECT_EQ(task->recorded().size(), 2u);
}

TEST_F(TranscriberFixture, SegmentsMoveFromUnconfirmedToConfirmedAndConfirmedAudioIsDropped) {
    processor->startRecordingLive();
    deliver(speech(3.0));
    // Of five segments the last two are held back, which confirms a, b and c and moves the
    // confirmed end to 1.5 s.
    task->enqueue({segment(0, 0.0f, 0.5f, "a"), segment(1, 0.5f, 1.0f, "b"), segment(2, 1.0f, 1.5f, "c"),
                   segment(3, 1.5f, 2.5f, "d"), segment(4, 2.5f, 3.0f, "e")});
    transcriber->runPass();
    State state = transcriber->state();
    ASSERT_EQ(state.confirmedSegments.size(), 3u);
    EXPECT_EQ(state.confirmedSegments[2].text, "c");
    ASSERT_EQ(state.unconfirmedSegments.size(), 2u);
    EXPECT_EQ(state.unconfirmedSegments[0].text, "d");
    EXPECT_FLOAT_EQ(state.lastConfirmedSegmentEndSeconds, 1.5f);
    // The confirmed 1.5 s left the processor's buffer; the rest stays for the next pass.
    EXPECT_EQ(processor->audioSamples().size(), 24000u);
    // The remembered size has to shrink together with the buffer. Left at 48000, it would make the
    // next 1.5 s, which bring the buffer back to 48000, look like no new audio, and the pass would
    // not run.
    EXPECT_EQ(state.lastBufferSize, 24000);

    // The next pass starts at the confirmed point of what is left, and its times are put back
    // on the session's clock.
    deliver(speech(1.5));
    // Times in the answer count from the start of the shortened buffer, so its 0.0 is second 1.5
    // of the session. The clip is 0 because the confirmed audio in front is already gone.
    task->enqueue([](float clip) {
        EXPECT_EQ(clip, 0.0f);
        return std::vector<TranscriptionSegment>{segment(0, 0.0f, 1.0f, "d"), segment(1, 1.0f, 2.0f, "e"),
                                                 segment(2, 2.0f, 2.5f, "f"), segment(3, 2.5f, 3.0f, "g")};
    });
    transcriber->runPass();
    state = transcriber->state();
    EXPECT_EQ(task->recorded()[1].sampleCount, 48000u);
    ASSERT_EQ(state.confirmedSegments.size(), 5u);
    // The offset of 1.5 s is added to the times: d starts at 0.0 + 1.5, and e ends at 2.0 + 1.5 =
    // 3.5. The seek position moves by the same amount in samples, 1.5 * 16000 = 24000.
    EXPECT_FLOAT_EQ(state.confirmedSegments[3].start, 1.5f);
    EXPECT_FLOAT_EQ(state.confirmedSegments[4].end, 3.5f);
    EXPECT_EQ(state.confirmedSegments[4].seek, 24000);
    EXPECT_FLOAT_EQ(state.lastConfirmedSegmentEndSeconds, 3.5f);
    // Confirming d and e released 2.0 s of the 3.0 s held, which leaves 16000 samples.
    EXPECT_EQ(processor->audioSamples().size(), 16000u);

    // Two segments only: nothing confirmed, both unconfirmed. A run ending before the confirmed
    // end confirms nothing but still replaces the tail.
    deliver(speech(1.5));
    task->enqueue({segment(0, 0.0f, 1.0f, "x"), segment(1, 1.0f, 2.5f, "y")});
    transcriber->runPass();
    deliver(speech(1.5));
    // On the session's clock "old" runs from 2.5 to 3.0 s, before the confirmed end of 3.5 s. It
    // is the only segment in front of the two held back, so taking it would turn the confirmed end
    // backwards. The tail x, y still gives way to p, q.
    task->enqueue({segment(0, -1.0f, -0.5f, "old"), segment(1, 0.0f, 1.0f, "p"), segment(2, 1.0f, 2.0f, "q")});
    transcriber->runPass();
    state = transcriber->state();
    EXPECT_EQ(state.confirmedSegments.size(), 5u);
    EXPECT_FLOAT_EQ(state.lastConfirmedSegmentEndSeconds, 3.5f);
    ASSERT_EQ(state.unconfirmedSegments.size(), 2u);
    EXPECT_EQ(state.unconfirmedSegments[0].text, "p");
}

TEST_F(TranscriberFixture, ProgressTextsThatShrinkAreKeptUntilThePassEnds) {
    processor->startRecordingLive();
    deliver(speech(1.5));
    auto progress = [](std::string text, double fallbacks) {
        TranscriptionProgress p;
        p.text = std::move(text);
        p.timings.totalDecodingFallbacks = fallbacks;
        return p;
    };
    // Ends with an empty current text, so the first progress below does not push out an older one.
    transcriber->runPass();
    transcriber->applyProgress(progress("Hello wor", 0));
    // The text got shorter while the fallback count stayed at 0, so the longer "Hello wor" is kept
    // among the unconfirmed texts before "Hello" takes its place.
    transcriber->applyProgress(progress("Hello", 0));
    EXPECT_EQ(transcriber->state().unconfirmedText, (std::vector<std::string>{"Hello wor"}));
    // Here the shorter text is explained by the higher fallback count: decoding began again, and
    // the abandoned text is not kept.
    transcriber->applyProgress(progress("He", 1));  // a fallback restarts the text
    EXPECT_EQ(transcriber->state().unconfirmedText.size(), 1u);
    EXPECT_EQ(transcriber->state().currentFallbacks, 1);

    // During a pass the placeholder gives way the same way, and the end of the pass clears it.
    task->progresses = {progress("Hi", 0)};
    auto fresh = make(false);
    processor->startRecordingLive();
    // Half a second is too little for a pass, so the placeholder becomes the current text. It also
    // shows that the new recording emptied the buffer: with the earlier 1.5 s still there, the
    // pass would have run.
    deliver(speech(0.5));
    fresh->runPass();
    EXPECT_EQ(fresh->state().currentText, "Waiting for speech...");
    std::vector<std::vector<std::string>> seen;
    {
        // Drops the changes recorded so far, so that those examined below come from the next pass
        // alone. The block releases the lock before runPass(), whose callback needs it.
        std::lock_guard lock(mutex);
        changes.clear();
    }
    deliver(speech(1.0));
    fresh->runPass();
    {
        std::lock_guard lock(mutex);
        for (const auto& change : changes) seen.push_back(change.second.unconfirmedText);
    }
    // "Hi" is shorter than the placeholder, so the placeholder moves to the unconfirmed texts for
    // a while. That state exists only during the pass and has to be looked for in the recorded
    // changes, since the final state is empty again.
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::vector<std::string>{"Waiting for speech..."}), seen.end());
    EXPECT_TRUE(fresh->state().unconfirmedText.empty());
}

TEST(AudioStreamTranscriberEarlyStopTest, RepetitionAndLowConfidenceStopAWindow) {
    auto progress = [](std::size_t tokens, bool repetitive, std::optional<float> logprob) {
        TranscriptionProgress p;
        // The repetitive form is one token over and over. The varied form gives 1000, 1037, 1074
        // and so on, without a repeat at the lengths used here, so it compresses poorly.
        for (std::size_t i = 0; i < tokens; ++i) p.tokens.push_back(repetitive ? 7 : static_cast<int>(1000 + i * 37 % 5000));
        p.avgLogprob = logprob;
        return p;
    };
    DecodingOptions withThreshold;
    withThreshold.compressionRatioThreshold = 2.4f;
    withThreshold.logProbThreshold = -1.0f;
    DecodingOptions without = withThreshold;
    without.compressionRatioThreshold = std::nullopt;
    without.logProbThreshold = std::nullopt;
    struct Case {
        const char* name;
        TranscriptionProgress progress;
        // A reference, so both option sets have to outlive the table of cases.
        const DecodingOptions& options;
        std::optional<bool> answer;
    };
    // An answer of false stops the window, and no answer lets it go on; true never comes up.
    // Repetition is judged only beyond 100 tokens, so 100 are still too few and 101 are enough.
    // The log probability needs no such length: three tokens at -2.0 are under the threshold of
    // -1.0 and stop at once.
    const std::vector<Case> cases = {
        {"window not exceeded", progress(100, true, std::nullopt), withThreshold, std::nullopt},
        {"repetitive beyond the window", progress(101, true, std::nullopt), withThreshold, false},
        {"varied beyond the window", progress(101, false, std::nullopt), withThreshold, std::nullopt},
        {"no compression threshold: no verdict", progress(101, true, std::nullopt), without, std::nullopt},
        {"low log probability", progress(3, false, -2.0f), withThreshold, false},
        {"log probability above the threshold", progress(3, false, -0.5f), withThreshold, std::nullopt},
        {"no log probability threshold", progress(3, false, -2.0f), without, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AudioStreamTranscriber::earlyStopDecision(c.progress, c.options, 100), c.answer) << c.name;
    }
}

// Runs start() on a thread of its own and hands back its outcome.
std::future<void> startAsync(AudioStreamTranscriber& transcriber) {
    // The future's destructor waits until start() returns, so stop() has to be called before the
    // future goes away, unless start() ends by itself. The transcriber is captured by reference
    // and must outlive the thread. An error thrown by start() comes out at get().
    return std::async(std::launch::async, [&transcriber] { transcriber.start(); });
}

TEST_F(TranscriberFixture, TheLoopRunsOnNewAudioStopsCleanlyAndRestarts) {
    auto running = startAsync(*transcriber);
    // Audio can be delivered only once the engine runs, and start() reaches that point on the
    // other thread at a time of its own.
    ASSERT_TRUE(eventually([&] { return system->lastEngine() && system->lastEngine()->isRunning(); }));
    EXPECT_TRUE(transcriber->state().isRecording);
    // A second start() during a session must return by itself. If it entered a loop of its own,
    // this wait would time out.
    EXPECT_FALSE(startAsync(*transcriber).wait_for(std::chrono::seconds(20)) == std::future_status::timeout);
    EXPECT_EQ(system->engineCount(), 1);  // the second start returned without a capture

    deliver(speech(2.0));
    ASSERT_TRUE(eventually([&] { return task->recorded().size() == 1; }));
    // These 8000 samples alone do not exceed a second, so the loop goes on waiting. The next 16000
    // make it 24000 new ones. No segments were scripted, so nothing was confirmed or dropped, and
    // the pass gets 32000 + 24000 = 56000 samples.
    deliver(speech(0.5));
    deliver(speech(1.0));
    ASSERT_TRUE(eventually([&] { return task->recorded().size() == 2; }));
    EXPECT_EQ(task->recorded()[1].sampleCount, 56000u);  // the pass waited for the 1.5 s of new audio
    EXPECT_FALSE(transcriber->state().bufferEnergy.empty());

    transcriber->stop();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Rethrows anything start() may have thrown, so a session that ended with an error fails the
    // test here.
    running.get();
    EXPECT_FALSE(transcriber->state().isRecording);
    EXPECT_FALSE(processor->hasAudioEngine());

    // A new session starts from an empty buffer at its own beginning.
    task->enqueue({segment(0, 0.0f, 0.5f, "a"), segment(1, 0.5f, 1.0f, "b"), segment(2, 1.0f, 1.5f, "c")});
    running = startAsync(*transcriber);
    // lastEngine() alone could still be the engine of the session that ended, so the processor
    // must also report one.
    ASSERT_TRUE(eventually([&] { return processor->hasAudioEngine() && system->lastEngine()->isRunning(); }));
    // The old session left 56000 here. Without the reset, the 24000 samples of the new one would
    // not count as new, and no pass would run.
    EXPECT_EQ(transcriber->state().lastBufferSize, 0);
    deliver(speech(1.5));
    ASSERT_TRUE(eventually([&] { return task->recorded().size() == 3; }));
    EXPECT_EQ(task->recorded()[2].sampleCount, 24000u);
    EXPECT_EQ(task->recorded()[2].clip, 0.0f);
    transcriber->stop();
    running.get();
}

// A pass that throws: the session ends (capture stopped, not recording), start reports it, and
// a later start works.
class FailingTask : public ScriptedTask {
public:
    std::atomic<bool> fail{true};
    std::shared_ptr<TranscriptionResult> run(const std::vector<float>& samples, const std::optional<DecodingOptions>& options,
                                             const TranscriptionCallback& callback, std::stop_token stop) override {
        // exchange() reads the flag and clears it in one step, so only the first pass fails. It
        // throws before the base class records the call, so recorded() counts the successful
        // passes alone.
        if (fail.exchange(false)) throw WhisperError::transcriptionFailed("window failed");
        return ScriptedTask::run(samples, options, callback, stop);
    }
};

TEST_F(TranscriberFixture, FailedPassesAndFailedCapturesEndTheSession) {
    auto failing = std::make_shared<FailingTask>();
    AudioStreamTranscriber subject(failing, processor, DecodingOptions{}, 2, 0.3f, 60, false);
    // No stop() is called for this session: the failing pass itself has to bring start() to an
    // end.
    auto running = startAsync(subject);
    ASSERT_TRUE(eventually([&] { return processor->hasAudioEngine() && system->lastEngine()->isRunning(); }));
    deliver(speech(1.5));
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_THROW(running.get(), WhisperError);
    EXPECT_FALSE(subject.state().isRecording);
    EXPECT_FALSE(processor->hasAudioEngine());

    running = startAsync(subject);
    ASSERT_TRUE(eventually([&] { return processor->hasAudioEngine() && system->lastEngine()->isRunning(); }));
    deliver(speech(1.5));
    // One call, not two, because the failed pass left no record. It proves that the same
    // transcriber works again after an error.
    ASSERT_TRUE(eventually([&] { return failing->recorded().size() == 1; }));
    subject.stop();
    running.get();

    system->failNextStart("device busy");
    // Called on the test's own thread, since a capture that cannot start must make start() throw
    // before it enters the loop. The state must not be left on recording.
    EXPECT_THROW(subject.start(), AudioCaptureError);
    EXPECT_FALSE(subject.state().isRecording);
    EXPECT_FALSE(processor->hasAudioEngine());

    // No input device: no permission, nothing starts.
    system->setDevices(std::vector<CaptureDevice>{});
    // Unlike a failed capture, this is no error: start() simply returns. It would block the test
    // here if it went on to the loop.
    subject.start();
    EXPECT_FALSE(subject.state().isRecording);
    EXPECT_FALSE(processor->hasAudioEngine());
}

// The real road on a tiny generated model: the loop transcribes the scripted speech through the
// real task and stops cleanly. The random weights make no sense of the audio, so only the
// mechanics are checked.
TEST(AudioStreamTranscriberModelTest, TinyModelRunsPassesOnCapturedAudio) {
    tandro::test::TempDir dir;
    tools::writeTinyModel(dir.path());
    const auto [extractor, encoder, decoder, tokenizer] = test::loadTinyModelParts(dir.path());

    auto system = std::make_shared<ScriptedCaptureSystem>();
    system->setDevices(std::vector<CaptureDevice>{{1, "Microphone", 1}});
    system->setDefaultDevice(1);
    // A capture at 48 kHz takes the audio through the processor's conversion, so three delivered
    // samples become one in the buffer.
    system->setFormat(1, {48000.0, 1, false});
    auto processor = std::make_shared<AudioProcessor>(system);
    DecodingOptions options;
    // Eight tokens at most and no fallback keep each pass short, whatever the random weights
    // produce.
    options.sampleLength = 8;
    options.temperatureFallbackCount = 0;
    // Atomic because the callback changes them on the loop's thread while the test reads them.
    // Both are declared before the transcriber, so they are still there when it is destroyed.
    std::atomic<int> passes{0};
    std::atomic<bool> recordingSeen{false};
    AudioStreamTranscriber transcriber(encoder, extractor, std::make_shared<SegmentSeeker>(), decoder, tokenizer, processor,
                                       options, 2, 0.3f, 60, true, [&](const State& before, const State& after) {
                                           if (after.isRecording) recordingSeen = true;
                                           // Counts changes of the remembered buffer size as a
                                           // sign that a pass ran. Confirmed audio that is dropped
                                           // changes the size as well, so the count may run ahead
                                           // of the passes; the test only needs it to reach one.
                                           if (after.lastBufferSize != before.lastBufferSize && after.lastBufferSize > 0) ++passes;
                                       });
    auto running = std::async(std::launch::async, [&] { transcriber.start(); });
    ASSERT_TRUE(eventually([&] { return processor->hasAudioEngine() && system->lastEngine()->isRunning(); }));

    // Silence alone is not transcribed; a burst of speech after it is, at 48 kHz in 10 ms buffers.
    auto upsample = [](const std::vector<float>& samples) {
        // Repeats each sample three times, which keeps the duration while going from 16 to 48 kHz.
        // 1.5 s becomes 72000 samples, delivered below as 150 buffers of 480.
        std::vector<float> out;
        for (float s : samples) out.insert(out.end(), 3, s);
        return out;
    };
    const auto quiet = upsample(silence(1.5));
    for (std::size_t i = 0; i < quiet.size(); i += 480) {
        system->lastEngine()->deliver({std::vector<float>(quiet.begin() + i, quiet.begin() + std::min(quiet.size(), i + 480))});
    }
    const auto loud = upsample(speech(1.5));
    for (std::size_t i = 0; i < loud.size(); i += 480) {
        system->lastEngine()->deliver({std::vector<float>(loud.begin() + i, loud.begin() + std::min(loud.size(), i + 480))});
    }
    ASSERT_TRUE(eventually([&] { return passes.load() >= 1; }));
    transcriber.stop();
    // The wait is longer than elsewhere because a pass through the real model may still be
    // finishing when stop() is called.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    running.get();
    EXPECT_TRUE(recordingSeen);
    const auto state = transcriber.state();
    EXPECT_FALSE(state.isRecording);
    EXPECT_GT(state.lastBufferSize, 16000);
    // 1.5 s of noise and 1.5 s of speech make 3.0 s, or 48000 samples at 16 kHz, so neither the
    // buffer nor the confirmed end can lie beyond that.
    EXPECT_LE(state.lastBufferSize, 48000);
    // Whatever times the random model makes up, the next pass never starts past the audio heard.
    EXPECT_LE(state.lastConfirmedSegmentEndSeconds, 3.0f);
    EXPECT_LE(processor->audioSamples().size(), 48000u);
    EXPECT_FALSE(processor->hasAudioEngine());
}

}  // namespace
}  // namespace murmelo
