#include "engine/audio/audio_processor.h"
#include "engine/streaming/audio_stream_transcriber.h"
#include "engine/decoding/transcribe_task.h"
#include "pipeline/live_recognition_task.h"
#include "pipeline/murmelo_speech_engine.h"
#include "pipeline/transcription_error.h"
#include "pipeline/transcription_service.h"
#include "platform/audio_capture/audio_capture_error.h"
#include "platform/audio_capture/scripted_capture_system.h"
#include "platform/defaults/user_defaults.h"
#include "platform/speech_recognition/speech_recognizer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"
#include "platform/model_repository/whisper_checkpoint_converter.h"
#include "tools/tiny_model_generator.h"
#include "tools/whisper_checkpoint_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace tandro {
namespace {

using LiveState = TranscriptionService::LiveStreamState;

// Waits (bounded, stretched by the wait scale) for a condition another thread brings about,
// sleeping between looks so that the thread doing the work keeps the CPU on a busy machine.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + test::scaledWait(limit);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A loud two-tone burst at 48 kHz, the microphone's rate here; and near silence.
std::vector<float> speech(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 220.0 * i / 48000.0) +
                                               0.5 * std::sin(2 * M_PI * 1330.0 * i / 48000.0));
    }
    return samples;
}
std::vector<float> silence(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 2 ? 1.0f : -1.0f) * 0.0005f;
    return samples;
}

murmelo::TranscriptionSegment segment(float start, float end, std::string text) {
    murmelo::TranscriptionSegment s;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    return s;
}

// A transcribe task that answers each pass with the next scripted answer (no segments once
// they run out); an answer may block until the test lets it go.
class ScriptedTask : public murmelo::TranscribeTask {
public:
    ScriptedTask()
        : TranscribeTask(murmelo::TranscriptionTimings{}, nullptr, std::make_shared<murmelo::AudioProcessor>(), nullptr,
                         nullptr, nullptr, nullptr, nullptr) {}

    std::shared_ptr<murmelo::TranscriptionResult> run(const std::vector<float>&,
                                                      const std::optional<murmelo::DecodingOptions>&,
                                                      const murmelo::TranscriptionCallback&, std::stop_token) override {
        std::function<std::vector<murmelo::TranscriptionSegment>()> answer;
        {
            std::lock_guard lock(mutex);
            ++passes;
            if (!answers.empty()) {
                answer = std::move(answers.front());
                answers.pop_front();
            }
        }
        if (!answer) return std::make_shared<murmelo::TranscriptionResult>();
        return std::make_shared<murmelo::TranscriptionResult>("", answer());
    }
    void enqueue(std::function<std::vector<murmelo::TranscriptionSegment>()> answer) {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(answer));
    }
    void enqueue(std::vector<murmelo::TranscriptionSegment> segments) {
        enqueue([segments] { return segments; });
    }
    int passCount() {
        std::lock_guard lock(mutex);
        return passes;
    }

private:
    std::mutex mutex;
    std::deque<std::function<std::vector<murmelo::TranscriptionSegment>()>> answers;
    int passes = 0;
};

// An engine whose streaming passes are the scripted task's (every pass with new audio runs).
class StreamingEngine : public SpeechEngine {
public:
    std::shared_ptr<ScriptedTask> task = std::make_shared<ScriptedTask>();

    std::vector<std::shared_ptr<murmelo::TranscriptionResult>> transcribeFile(const std::string&, std::stop_token) override { return {}; }
    std::unique_ptr<murmelo::AudioStreamTranscriber> makeStreamTranscriber(std::shared_ptr<murmelo::AudioProcessor> processor,
                                                                           const murmelo::DecodingOptions& options) override {
        return std::make_unique<murmelo::AudioStreamTranscriber>(task, std::move(processor), options, 2, 0.3f, 60, false);
    }
};

// What one stream's handlers received.
struct Received {
    std::mutex mutex;
    std::vector<std::string> partials;
    std::vector<std::string> finals;

    TranscriptionService::LivePartialHandler partial() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            partials.push_back(text);
        };
    }
    TranscriptionService::LiveFinalHandler final() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            finals.push_back(text);
        };
    }
    std::size_t partialCount() {
        std::lock_guard lock(mutex);
        return partials.size();
    }
    std::size_t finalCount() {
        std::lock_guard lock(mutex);
        return finals.size();
    }
};

class LiveStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        system->setDevices(std::vector<murmelo::CaptureDevice>{{1, "Microphone", 1}});
        system->setDefaultDevice(1);
        system->setFormat(1, {48000.0, 1, false});
    }

    TranscriptionService::Dependencies dependencies(SpeechEngineLoader loader) {
        TranscriptionService::Dependencies deps;
        deps.loadEngine = std::move(loader);
        deps.defaults = &defaults;
        deps.recognizer = &SpeechRecognizer::shared();
        deps.captureSystem = system;
        deps.isModelOnDisk = [this](WhisperModelType model) {
            asked.push_back(model);
            return onDisk.load();
        };
        return deps;
    }

    void deliver(const std::vector<float>& samples) {
        auto* engine = system->lastEngine();
        ASSERT_NE(engine, nullptr);
        ASSERT_TRUE(engine->deliver({samples}));
    }

    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    std::shared_ptr<murmelo::ScriptedCaptureSystem> system = std::make_shared<murmelo::ScriptedCaptureSystem>();
    std::atomic<bool> onDisk{true};
    std::vector<WhisperModelType> asked;
    std::shared_ptr<StreamingEngine> engine = std::make_shared<StreamingEngine>();
    std::vector<std::string> loads;
    TranscriptionService service{dependencies([this](const std::string& folder) {
        loads.push_back(folder);
        return engine;
    })};
};

TEST_F(LiveStreamTest, PartialTextsWhileListeningAndTheFinalTextAfterStop) {
    Received received;
    service.startLiveStream(received.partial(), received.final());
    EXPECT_EQ(service.liveStreamState(), LiveState::listening);
    ASSERT_EQ(system->engineCount(), 1);
    const auto record = system->lastEngine()->record();
    EXPECT_EQ(record.startCount, 1);
    EXPECT_EQ(record.tapBufferFrames, 1024u);
    EXPECT_EQ(record.tapFormat.sampleRate, 48000.0);  // the microphone's own format, unconverted

    // First pass: both segments stay open for revision; markup and blanks never reach the text.
    engine->task->enqueue({segment(0.0f, 0.6f, " Hello<|0.60|>"), segment(0.6f, 1.2f, " there ")});
    deliver(speech(1.5));
    ASSERT_TRUE(eventually([&] { return received.partialCount() == 1; }));
    // Second pass: the first segment is confirmed, the text so far is all three.
    engine->task->enqueue({segment(0.0f, 0.6f, " Hello"), segment(0.6f, 1.2f, " there"), segment(1.2f, 2.5f, " my friend.")});
    deliver(speech(1.5));
    ASSERT_TRUE(eventually([&] { return received.partialCount() == 2; }));
    {
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.partials, (std::vector<std::string>{"Hello there", "Hello there my friend."}));
        EXPECT_TRUE(received.finals.empty());
    }

    // Half a second more is too short for a pass; after the stop it is transcribed for the final text.
    engine->task->enqueue({segment(0.0f, 0.6f, " there"), segment(0.6f, 2.5f, " my friend, bye.")});
    deliver(speech(0.5));
    service.stopLiveStream();
    EXPECT_TRUE(system->engines().empty());  // the microphone is released at once
    EXPECT_EQ(service.liveStreamState(), LiveState::finishing);
    ASSERT_TRUE(eventually([&] { return received.finalCount() == 1; }));
    {
        std::lock_guard lock(received.mutex);
        EXPECT_EQ(received.finals[0], "Hello there my friend, bye.");
        EXPECT_EQ(received.partials.size(), 2u);  // nothing partial after the end of the audio
    }
    EXPECT_EQ(engine->task->passCount(), 3);
    ASSERT_TRUE(eventually([&] { return service.liveStreamState() == LiveState::idle; }));
    EXPECT_EQ(service.liveTask(), nullptr);
    EXPECT_EQ(loads, (std::vector<std::string>{"openai_whisper-tiny"}));  // the chosen model; tiny when none stored
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), WhisperModelType::tiny);

    // A second stream reuses the loaded engine.
    Received again;
    service.startLiveStream(again.partial(), again.final());
    service.stopLiveStream();
    ASSERT_TRUE(eventually([&] { return again.finalCount() == 1; }));
    EXPECT_EQ(again.finals[0], "");  // nothing was said
    EXPECT_EQ(loads.size(), 1u);
}

TEST_F(LiveStreamTest, StopWithoutAStreamAndFailedStartsKeepNothing) {
    service.stopLiveStream();
    EXPECT_EQ(service.liveStreamState(), LiveState::idle);
    EXPECT_EQ(system->engineCount(), 0);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> start;
    };
    Received received;
    const Case cases[] = {
        {"model not on disk", [&] { onDisk = false; },
         [&] {
             EXPECT_THROW(service.startLiveStream(received.partial(), received.final()), TranscriptionError);
             EXPECT_EQ(system->engineCount(), 0);  // the microphone is never opened
         }},
        {"microphone cannot start", [&] { onDisk = true, system->failNextStart("device busy"); },
         [&] {
             EXPECT_THROW(service.startLiveStream(received.partial(), received.final()), murmelo::AudioCaptureError);
             EXPECT_TRUE(system->engines().empty());  // the engine that failed is let go
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        c.start();
        EXPECT_EQ(service.liveStreamState(), LiveState::idle);
        EXPECT_EQ(service.liveTask(), nullptr);
        const int engines = system->engineCount();
        service.stopLiveStream();  // nothing to stop
        EXPECT_EQ(system->engineCount(), engines);
    }
    EXPECT_TRUE(loads.empty());
    EXPECT_EQ(received.partialCount() + received.finalCount(), 0u);
}

TEST_F(LiveStreamTest, TwoStartsInARowReplaceTheFirstStreamWhichReportsNothing) {
    Received first;
    Received second;
    service.startLiveStream(first.partial(), first.final());
    const auto firstTask = service.liveTask();
    service.startLiveStream(second.partial(), second.final());

    // The first stream's microphone is released, its recognition cancelled.
    ASSERT_EQ(system->engines().size(), 1u);
    EXPECT_TRUE(system->engines()[0]->isRunning());
    EXPECT_TRUE(firstTask->isCancelled());
    EXPECT_EQ(system->engineCount(), 2);
    const auto secondTask = service.liveTask();
    ASSERT_NE(secondTask, nullptr);
    EXPECT_NE(secondTask, firstTask);
    ASSERT_TRUE(eventually([&] { return firstTask->isFinished(); }));
    // The cancelled recognition leaves the second stream's task in its place.
    EXPECT_EQ(service.liveTask(), secondTask);
    EXPECT_EQ(service.liveStreamState(), LiveState::listening);

    engine->task->enqueue({segment(0.0f, 1.0f, " second")});
    deliver(speech(1.5));
    ASSERT_TRUE(eventually([&] { return second.partialCount() == 1; }));
    service.stopLiveStream();
    ASSERT_TRUE(eventually([&] { return second.finalCount() == 1; }));
    EXPECT_EQ(second.finals[0], "second");
    EXPECT_EQ(first.partialCount() + first.finalCount(), 0u);

    // Starts from several threads at once: one microphone stays open, the others were torn down.
    Received racing[4];
    std::vector<std::future<void>> starts;
    for (auto& r : racing) {
        starts.push_back(std::async(std::launch::async, [&] { service.startLiveStream(r.partial(), r.final()); }));
    }
    for (auto& s : starts) s.get();
    ASSERT_EQ(system->engines().size(), 1u);  // every replaced microphone was let go
    EXPECT_TRUE(system->engines()[0]->isRunning());
    EXPECT_EQ(system->engineCount(), 6);
    service.stopLiveStream();
    EXPECT_TRUE(system->engines().empty());
    ASSERT_TRUE(eventually([&] { return service.liveStreamState() == LiveState::idle; }));
}

// A new dictation begun while the last one's recognition is still finishing (its audio ended)
// leaves that recognition running: its final text still reaches its own handler, after the new
// stream has started, and the new stream is the one the service holds.
TEST_F(LiveStreamTest, AStartWhileFinishingLetsTheFinishingStreamDeliverItsFinalText) {
    Received first;
    service.startLiveStream(first.partial(), first.final());
    const auto firstTask = service.liveTask();
    // The first stream's last transcription is held until the second stream has started.
    std::promise<void> gate;
    // Opened on every way out, so a failed check never leaves the recognition waiting.
    struct Opener {
        std::promise<void>& gate;
        bool open = false;
        void operator()() {
            if (!std::exchange(open, true)) gate.set_value();
        }
        ~Opener() { (*this)(); }
    } openGate{gate};
    std::atomic<bool> finalPassRunning{false};
    engine->task->enqueue([&, opened = gate.get_future().share()] {
        finalPassRunning = true;
        opened.wait();
        return std::vector<murmelo::TranscriptionSegment>{segment(0.0f, 0.5f, " late")};
    });
    deliver(speech(0.5));
    service.stopLiveStream();
    EXPECT_EQ(service.liveStreamState(), LiveState::finishing);
    ASSERT_TRUE(eventually([&] { return finalPassRunning.load(); }));

    Received second;
    service.startLiveStream(second.partial(), second.final());
    EXPECT_FALSE(firstTask->isCancelled());
    const auto secondTask = service.liveTask();
    EXPECT_NE(secondTask, firstTask);
    openGate();
    ASSERT_TRUE(eventually([&] { return first.finalCount() == 1; }));
    ASSERT_TRUE(eventually([&] { return firstTask->isFinished(); }));
    {
        std::lock_guard lock(first.mutex);
        EXPECT_EQ(first.finals[0], "late");
    }
    // The finished first stream clears only its own entry: the second stays, listening.
    EXPECT_EQ(service.liveTask(), secondTask);
    EXPECT_EQ(service.liveStreamState(), LiveState::listening);
    EXPECT_EQ(second.partialCount() + second.finalCount(), 0u);

    service.stopLiveStream();
    ASSERT_TRUE(eventually([&] { return second.finalCount() == 1; }));
    EXPECT_EQ(first.finalCount(), 1u);
    EXPECT_TRUE(eventually([&] { return service.liveStreamState() == LiveState::idle; }));
}

TEST_F(LiveStreamTest, AnEngineThatCannotLoadEndsTheStreamWithItsErrorOrAnEmptyFinalText) {
    TranscriptionService failing{dependencies([](const std::string&) -> std::shared_ptr<SpeechEngine> {
        throw std::runtime_error("no model");
    })};
    Received received;
    failing.startLiveStream(received.partial(), received.final());
    ASSERT_TRUE(eventually([&] { return received.finalCount() == 1; }));
    EXPECT_EQ(received.finals[0], "");
    // The task slot is cleared; the microphone runs on until the stop, as the caller expects one.
    ASSERT_TRUE(eventually([&] { return failing.liveTask() == nullptr; }));
    EXPECT_EQ(failing.liveStreamState(), LiveState::listening);
    failing.stopLiveStream();
    EXPECT_EQ(failing.liveStreamState(), LiveState::idle);

    // With an error handler the failure's description arrives there instead, and no final text.
    Received again;
    std::mutex errorMutex;
    std::vector<std::string> errors;
    failing.startLiveStream(again.partial(), again.final(), [&](const std::string& message) {
        std::lock_guard lock(errorMutex);
        errors.push_back(message);
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(errorMutex);
        return errors.size() == 1;
    }));
    ASSERT_TRUE(eventually([&] { return failing.liveTask() == nullptr; }));
    EXPECT_NE(errors[0].find("no model"), std::string::npos) << errors[0];
    EXPECT_EQ(again.finalCount(), 0u);
    failing.stopLiveStream();
}

// The real road on a tiny generated model: the captured audio goes through the engine's
// streaming transcriber. Its random weights make no sense of the audio, so only the mechanics
// are checked: every partial holds text, and exactly one final text comes after the stop.
TEST_F(LiveStreamTest, TinyModelRecognisesCapturedAudio) {
    test::TempDir modelDir;
    murmelo::tools::writeTinyModel(modelDir.path());
    auto deps = dependencies([folder = modelDir.path()](const std::string&) { return MurmeloSpeechEngine::loadFolder(folder); });
    murmelo::DecodingOptions options;
    options.sampleLength = 8;
    options.temperatureFallbackCount = 0;
    deps.liveOptions = options;
    TranscriptionService tiny{std::move(deps)};

    Received received;
    tiny.startLiveStream(received.partial(), received.final());
    const auto quiet = silence(1.5);
    const auto loud = speech(1.5);
    for (const auto* audio : {&quiet, &loud, &loud}) {
        for (std::size_t i = 0; i < audio->size(); i += 1024) {
            deliver(std::vector<float>(audio->begin() + static_cast<std::ptrdiff_t>(i),
                                       audio->begin() + static_cast<std::ptrdiff_t>(std::min(audio->size(), i + 1024))));
        }
    }
    ASSERT_TRUE(eventually([&] { return tiny.loadedModel() == WhisperModelType::tiny; }));
    tiny.stopLiveStream();
    EXPECT_EQ(tiny.liveStreamState(), LiveState::finishing);
    ASSERT_TRUE(eventually([&] { return received.finalCount() == 1; }, std::chrono::seconds(120)));
    ASSERT_TRUE(eventually([&] { return tiny.liveStreamState() == LiveState::idle; }));
    std::lock_guard lock(received.mutex);
    for (const auto& partial : received.partials) EXPECT_FALSE(partial.empty());
    EXPECT_EQ(received.finals.size(), 1u);
}

// One dictation as the application runs it, on a model stored from a checkpoint written with
// `options`: the service's own engine loader finds the chosen model in the local model store (no
// hub is reachable), the live stream gets a quiet second and 1.5 s of speech, then stops. Answers
// the final text and the model the service loaded.
std::pair<std::string, std::optional<WhisperModelType>> dictateOnStoredCheckpoint(
    UserDefaults& defaults, const std::shared_ptr<murmelo::ScriptedCaptureSystem>& system,
    const murmelo::tools::WhisperCheckpointOptions& options) {
    test::TempDir cache;
    test::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.path().string());
    test::ScopedEnv hubEndpoint("TANDRO_HUB_ENDPOINT", "http://127.0.0.1:1");

    test::TempDir checkpoint;
    murmelo::tools::writeWhisperCheckpoint(checkpoint.path(), options);
    convertWhisperCheckpoint(checkpoint.path(), TranscriptionService::localModelFolder(WhisperModelType::tiny));

    TranscriptionService::Dependencies deps;  // the application's engine loader, model check and options
    deps.defaults = &defaults;
    deps.recognizer = &SpeechRecognizer::shared();
    deps.captureSystem = system;
    TranscriptionService fresh{std::move(deps)};
    EXPECT_TRUE(fresh.isModelOnDisk(WhisperModelType::tiny));

    Received received;
    fresh.startLiveStream(received.partial(), received.final());
    // Voice is told by energy relative to the quietest stretch heard: a quiet start, then speech.
    const auto quiet = silence(1.0);
    const auto loud = speech(1.5);
    for (const auto* audio : {&quiet, &loud}) {
        for (std::size_t i = 0; i < audio->size(); i += 1024) {
            auto* engine = system->lastEngine();
            if (!engine) {
                ADD_FAILURE() << "no capture engine";
                return {};
            }
            EXPECT_TRUE(engine->deliver({std::vector<float>(
                audio->begin() + static_cast<std::ptrdiff_t>(i),
                audio->begin() + static_cast<std::ptrdiff_t>(std::min(audio->size(), i + 1024)))}));
        }
    }
    fresh.stopLiveStream();
    if (!eventually([&] { return received.finalCount() == 1; }, std::chrono::seconds(120))) {
        ADD_FAILURE() << "no final text";
        return {};
    }
    std::lock_guard lock(received.mutex);
    return {received.finals[0], fresh.loadedModel()};
}

// The first dictation after launch is the first thing asked of the stored model. The model
// speaks a sentence, so the final text shows that the streaming transcriber got the loaded models
// and the tokenizer.
TEST_F(LiveStreamTest, TheFirstDictationAfterLaunchLoadsTheStoredModelAndItsTokenizer) {
    murmelo::tools::WhisperCheckpointOptions options;
    options.sentence = " Hello from the first dictation.";
    const auto [text, model] = dictateOnStoredCheckpoint(defaults, system, options);
    EXPECT_EQ(text, "Hello from the first dictation.");
    EXPECT_EQ(model, WhisperModelType::tiny);
}

// A model unsure of the sentence's first word (about -2.1, below the default first-token
// threshold) and sure of the rest: every temperature fails the first-token test, and the
// dictation still gets the whole sentence.
TEST_F(LiveStreamTest, AnUnsureFirstWordKeepsTheWholeSentence) {
    murmelo::tools::WhisperCheckpointOptions options;
    options.sentence = "Hello from the first dictation.";
    options.firstWordLogProb = -2.1f;
    EXPECT_EQ(dictateOnStoredCheckpoint(defaults, system, options).first, "Hello from the first dictation.");
}

TEST(LiveTextTest, SegmentsJoinWithoutMarkupOrBlanks) {
    EXPECT_EQ(liveTextOf({segment(0, 1, "<|0.00|> Hello,<|1.00|>"), segment(1, 2, " \n"), segment(2, 3, " world. ")}),
              "Hello, world.");
    EXPECT_EQ(liveTextOf({}), "");
}

}  // namespace
}  // namespace tandro
