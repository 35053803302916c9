/*
 * Checks the transcription code from its plain helpers (model names, transcript layout, segment
 * cleanup, error texts) up to the service that loads an engine and runs it on an audio file. The
 * service tests hand it a loader that blocks on a promise, so a test decides when a load ends and
 * can look at the service's state while it is open. Calls that must wait for such a load run
 * through std::async, and the test waits until the loader was asked before it fulfils the matching
 * promise. The last test runs the real engine on a recorded chunk.
 */
#include "pipeline/murmelo_speech_engine.h"
#include "pipeline/transcription_error.h"
#include "pipeline/transcription_service.h"
#include "pipeline/whisper_model_type.h"
#include "platform/audio_recording/audio_recorder.h"
#include "platform/audio_recording/manual_capture_source.h"
#include "platform/defaults/user_defaults.h"
#include "platform/speech_recognition/speech_recognizer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"
#include "tools/tiny_model_generator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tandro {
namespace {

using namespace std::chrono_literals;

// The folder name can't be computed from the raw value: small and medium gain ".en", tiny does
// not, and the distilled model has its own pattern. So each model is listed with both names, and
// the raw value must also lead back to the same model.
TEST(WhisperModelTypeTest, RawValuesAndEngineFolderNames) {
    struct Case {
        WhisperModelType model;
        const char* raw;
        const char* folder;
    };
    const Case cases[] = {
        {WhisperModelType::tiny, "whisper-tiny", "openai_whisper-tiny"},
        {WhisperModelType::small, "whisper-small", "openai_whisper-small.en"},
        {WhisperModelType::medium, "whisper-medium", "openai_whisper-medium.en"},
        {WhisperModelType::distilLarge, "distil-whisper-large-v3", "distil-whisper_distil-large-v3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rawValue(c.model), c.raw);
        EXPECT_EQ(engineFolderName(c.model), c.folder);
        EXPECT_EQ(whisperModelTypeFromRawValue(c.raw), c.model);
    }
    // The lookup is exact. Other capitals, a leading space, a missing prefix, an empty text and
    // even a valid folder name all give no model.
    for (const char* notOne : {"Whisper-Small", " whisper-small", "small", "", "openai_whisper-tiny"}) {
        EXPECT_FALSE(whisperModelTypeFromRawValue(notOne).has_value()) << notOne;
    }
}

// The start is cut to whole seconds and then split by 60: 75.4 becomes 75, hence 01:15, and 3725
// is 62 * 60 + 5, hence 62:05. Minutes may grow to three digits. Blocks are joined by one blank
// line, with none after the last, and the sort must be stable.
TEST(TranscriptFormatTest, BlocksSortedByStartWithTruncatedMinutesAndSeconds) {
    struct Case {
        const char* name;
        TimedPieces pieces;
        const char* expected;
    };
    const Case cases[] = {
        {"nothing", {}, ""},
        {"example", {{"Hello everyone", 0.0}, {"Let's begin", 75.4}}, "[00:00] Hello everyone\n\n[01:15] Let's begin"},
        {"truncated, not rounded", {{"a", 59.9}}, "[00:59] a"},
        {"a full minute", {{"a", 60.0}}, "[01:00] a"},
        {"minutes not wrapped into hours", {{"a", 3725.0}, {"b", 6000.0}}, "[62:05] a\n\n[100:00] b"},
        {"sorted by start", {{"late", 9.0}, {"early", 3.0}}, "[00:03] early\n\n[00:09] late"},
        {"equal starts keep their order", {{"first", 4.0}, {"second", 4.0}, {"zero", 0.0}},
         "[00:00] zero\n\n[00:04] first\n\n[00:04] second"},
        {"text kept as it is", {{"line one\nline two", 1.0}}, "[00:01] line one\nline two"},
    };
    for (const Case& c : cases) EXPECT_EQ(TranscriptionService::formatTranscript(c.pieces), c.expected) << c.name;
}

// Sets only the start and the text of each segment, so a test built on this can't say anything
// about the other segment fields.
std::shared_ptr<murmelo::TranscriptionResult> resultOf(std::vector<std::pair<float, std::string>> segments) {
    std::vector<murmelo::TranscriptionSegment> list;
    for (auto& [start, text] : segments) {
        murmelo::TranscriptionSegment segment;
        segment.start = start;
        segment.text = text;
        list.push_back(segment);
    }
    return std::make_shared<murmelo::TranscriptionResult>("", list);
}

// The starts of the kept segments (0, 0.25, 0.5, 1.5, 2) are exact in binary, so widening float to
// double adds no error and the sums can be compared directly: 1.5 + 30 is exactly 31.5. 1.2f is
// not exact, but its segment holds nothing except markup and is dropped.
TEST(CollectSegmentsTest, TrimmedTextsWithoutMarkupShiftedByTheOffset) {
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<murmelo::TranscriptionResult>> results;
        // Added to every segment's start. The order stays that of the results: with 6.0, the
        // starts 0.5 and 0.25 give 6.5 before 6.25, because sorting is left to formatTranscript.
        double offset;
        TimedPieces expected;
    };
    const Case cases[] = {
        {"no results", {}, 30.0, {}},
        {"spaces around a word", {resultOf({{1.5f, "  agenda \n"}})}, 30.0, {{"agenda", 31.5}}},
        {"only blanks and line breaks dropped", {resultOf({{0.0f, " \n\t "}, {2.0f, "kept"}})}, 0.0, {{"kept", 2.0}}},
        {"timestamp and control tokens removed",
         {resultOf({{0.0f, "<|startoftranscript|><|en|><|transcribe|><|0.00|> Hello there.<|1.20|>"},
                    {1.2f, "<|endoftext|>"}})},
         3.0,
         {{"Hello there.", 3.0}}},
        {"every result in order", {resultOf({{0.5f, "one"}}), resultOf({{0.25f, "two"}})}, 6.0,
         {{"one", 6.5}, {"two", 6.25}}},
        {"angle brackets that are not markup stay", {resultOf({{0.0f, "a <b> c"}})}, 0.0, {{"a <b> c", 0.0}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TranscriptionService::collectSegments(c.results, c.offset), c.expected) << c.name;
    }
}

TEST(TranscriptionErrorTest, Text) {
    const std::pair<TranscriptionError::Code, const char*> cases[] = {
        {TranscriptionError::Code::unavailable, "Speech recognizer is not available on this device."},
        {TranscriptionError::Code::modelMissing, "No speech model is on this computer yet."},
        {TranscriptionError::Code::modelDownloading, "The speech model is downloading."},
    };
    for (const auto& [code, text] : cases) {
        // what() returns a C string, so the characters are compared here; EXPECT_EQ would compare
        // pointers.
        EXPECT_STREQ(TranscriptionError(code).what(), text);
        EXPECT_EQ(TranscriptionError::description(code), QString::fromUtf8(text));
    }
}

// Ignores both the path and the stop token, so it gives the same single segment for any file and
// finishes even after a stop was requested. The blanks around "hi" let callers see that the
// service trims.
class ScriptedEngine : public SpeechEngine {
public:
    std::vector<std::shared_ptr<murmelo::TranscriptionResult>> transcribeFile(const std::string&, std::stop_token) override {
        return {resultOf({{0.5f, " hi "}})};
    }
};

// Loads that the test finishes by hand, one promise per call.
struct ControlledLoader {
    // Guards both lists: the loader appends on the thread that runs the load while the test reads
    // from its own.
    std::mutex mutex;
    std::vector<std::string> asked;
    // Grows together with asked under one lock, so index i means the same call in both. The
    // promise is shared because the list keeps it for the test while the loader's thread is
    // blocked on its future.
    std::vector<std::shared_ptr<std::promise<std::shared_ptr<SpeechEngine>>>> pending;

    SpeechEngineLoader loader() {
        // Captures this, so the ControlledLoader has to outlive every service that holds the
        // returned function.
        return [this](const std::string& folder) {
            auto promise = std::make_shared<std::promise<std::shared_ptr<SpeechEngine>>>();
            auto future = promise->get_future();
            {
                // The lock ends with this block, before the wait on the future. Held any longer,
                // it would block count() and at(), and the test could never reach the promise that
                // ends the load.
                std::lock_guard lock(mutex);
                asked.push_back(folder);
                pending.push_back(promise);
            }
            // Gives the engine set by the test, or rethrows what it passed to set_exception, which
            // to the service looks like a loader that throws.
            return future.get();
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return asked.size();
    }
    void waitFor(std::size_t loads) {
        // The load runs on a thread of its own; wait until it has asked.
        while (count() < loads) std::this_thread::yield();
    }
    // Call waitFor(i + 1) first, otherwise the vector's at() throws std::out_of_range. The pointer
    // is copied under the lock because a later load may reallocate the list.
    std::shared_ptr<std::promise<std::shared_ptr<SpeechEngine>>> at(std::size_t i) {
        std::lock_guard lock(mutex);
        return pending.at(i);
    }
};

// The member order matters: service is declared last and so destroyed first, while the loader,
// defaults and clock it refers to still exist. Likewise dir comes before defaults, whose file lies
// in it.
class TranscriptionServiceTest : public ::testing::Test {
protected:
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    ControlledLoader loads;
    // Atomic because the service may read the time on a loading thread while the test moves it on.
    // It counts ticks of SteadyClock's own duration.
    std::atomic<TranscriptionService::SteadyClock::rep> clockTicks = 0;  // the back-off's clock
    // The lambda is called on the spot, so that now is already replaced when the service is
    // constructed. It reads clockTicks at each call, which lets a test skip a back-off without
    // sleeping.
    TranscriptionService service{[this] {
        TranscriptionService::Dependencies deps{loads.loader(), &defaults, &SpeechRecognizer::shared()};
        deps.now = [this] {
            return TranscriptionService::SteadyClock::time_point(TranscriptionService::SteadyClock::duration(clockTicks.load()));
        };
        return deps;
    }()};
};

TEST_F(TranscriptionServiceTest, ConcurrentCallersShareOneLoad) {
    auto first = std::async(std::launch::async, [&] { return service.pipeline(WhisperModelType::small); });
    loads.waitFor(1);
    EXPECT_EQ(service.loadingModel(), WhisperModelType::small);
    // Nothing waits for this caller to reach the service, so it may join the open load or find the
    // engine already cached. Both ways must give the same engine and a single load.
    auto second = std::async(std::launch::async, [&] { return service.pipeline(WhisperModelType::small); });
    auto engine = std::make_shared<ScriptedEngine>();
    loads.at(0)->set_value(engine);
    EXPECT_EQ(first.get(), engine);
    EXPECT_EQ(second.get(), engine);
    EXPECT_EQ(loads.count(), 1u);
    EXPECT_EQ(loads.asked[0], "openai_whisper-small.en");
    EXPECT_EQ(service.loadedModel(), WhisperModelType::small);
    EXPECT_FALSE(service.loadingModel().has_value());
}

TEST_F(TranscriptionServiceTest, AFailedLoadCachesNothingAndTheNextCallLoadsAgain) {
    auto first = std::async(std::launch::async, [&] { return service.pipeline(WhisperModelType::small); });
    loads.waitFor(1);
    loads.at(0)->set_exception(std::make_exception_ptr(std::runtime_error("no network")));
    // The loader's exception must reach the caller with its type kept. Once it has, the service
    // may show neither a loaded nor a loading model, or the next call would join a dead load.
    EXPECT_THROW(first.get(), std::runtime_error);
    EXPECT_FALSE(service.loadedModel().has_value());
    EXPECT_FALSE(service.loadingModel().has_value());

    // Once the failure's back-off is over.
    clockTicks += std::chrono::duration_cast<TranscriptionService::SteadyClock::duration>(std::chrono::seconds(30)).count();
    auto retry = std::async(std::launch::async, [&] { return service.pipeline(WhisperModelType::small); });
    loads.waitFor(2);
    auto engine = std::make_shared<ScriptedEngine>();
    loads.at(1)->set_value(engine);
    EXPECT_EQ(retry.get(), engine);
    // Runs on the test's own thread: a further load would block here, since nobody would fulfil
    // its promise.
    EXPECT_EQ(service.pipeline(WhisperModelType::small), engine) << "cached: no new load";
    EXPECT_EQ(loads.count(), 2u);
}

TEST_F(TranscriptionServiceTest, AFinishingLoadLeavesTheLaterLoadOfAnotherModelReachable) {
    auto tinyCaller = std::async(std::launch::async, [&] { return service.pipeline(WhisperModelType::tiny); });
    loads.waitFor(1);
    // Started only after the tiny load has been asked for, which fixes the indexes: 0 is tiny, 1
    // is medium. Both loads are then open at once, and the end of the first must not clear the
    // loading state that now names the second.
    auto mediumCaller = std::async(std::launch::async, [&] { return service.pipeline(WhisperModelType::medium); });
    loads.waitFor(2);
    loads.at(0)->set_value(std::make_shared<ScriptedEngine>());
    tinyCaller.get();
    EXPECT_EQ(service.loadedModel(), WhisperModelType::tiny);
    EXPECT_EQ(service.loadingModel(), WhisperModelType::medium) << "later callers for medium still join its load";

    auto medium = std::make_shared<ScriptedEngine>();
    loads.at(1)->set_value(medium);
    EXPECT_EQ(mediumCaller.get(), medium);
    EXPECT_EQ(service.loadedModel(), WhisperModelType::medium);
    EXPECT_EQ(loads.count(), 2u);
}

TEST_F(TranscriptionServiceTest, TranscribeUsesTheChosenModelAndShiftsByTheOffset) {
    // The content doesn't matter to ScriptedEngine, but the file must exist, as the missing chunk
    // below shows.
    test::writeFile(dir / "chunk_2.m4a", "audio");
    defaults.setString(TranscriptionService::kWhisperModelKey, "Whisper-Medium");  // not a raw value: tiny
    auto call = std::async(std::launch::async, [&] { return service.transcribe(dir / "chunk_2.m4a", 6.0); });
    loads.waitFor(1);
    EXPECT_EQ(loads.asked[0], "openai_whisper-tiny");
    loads.at(0)->set_value(std::make_shared<ScriptedEngine>());
    // The engine's start of 0.5 plus the offset of 6.0 gives 6.5, and " hi " comes back trimmed.
    EXPECT_EQ(call.get(), (TimedPieces{{"hi", 6.5}}));

    EXPECT_TRUE(service.transcribe(dir / "missing.m4a", 0.0).empty()) << "an absent chunk gives nothing";
    EXPECT_FALSE(service.isAppleSpeechUsable()) << "Linux has no desktop recogniser";
    EXPECT_THROW(service.transcribeWithSpeech(dir / "chunk_2.m4a", 0.0), TranscriptionError);
}

// Here the load succeeds and the decoding throws. The error must come out of transcribe, not turn
// into an empty list, which is the answer for an absent chunk.
TEST_F(TranscriptionServiceTest, AFailingEngineFailsTheTranscription) {
    struct Broken : SpeechEngine {
        std::vector<std::shared_ptr<murmelo::TranscriptionResult>> transcribeFile(const std::string&, std::stop_token) override {
            throw std::runtime_error("decoding failed");
        }
    };
    test::writeFile(dir / "chunk_0.m4a", "audio");
    auto call = std::async(std::launch::async, [&] { return service.transcribe(dir / "chunk_0.m4a", 0.0); });
    loads.waitFor(1);
    loads.at(0)->set_value(std::make_shared<Broken>());
    EXPECT_THROW(call.get(), std::runtime_error);
}

// The quit ends the engine's work: a transcription in flight stops at its next step, a load in
// flight is waited for, and work asked for afterwards is refused. endWork answers only once none
// of it runs; with a load that does not end, it answers false at its deadline.
TEST_F(TranscriptionServiceTest, EndingTheWorkStopsTheTranscriptionInFlightAndRefusesMore) {
    // Decodes until it is told to stop, as the engine does between its steps.
    struct Endless : SpeechEngine {
        // Can be fulfilled once, so one Endless serves a single transcribeFile call; a second
        // set_value would throw std::future_error.
        std::promise<void> starting;
        // Initialised from starting, so it must stay declared after it.
        std::future<void> started = starting.get_future();
        std::atomic<bool> returned{false};
        std::vector<std::shared_ptr<murmelo::TranscriptionResult>> transcribeFile(const std::string&,
                                                                                  std::stop_token stop) override {
            starting.set_value();
            while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Set as the last step before leaving, so that the test can tell whether endWork
            // answered too early.
            returned = true;
            throw std::system_error(std::make_error_code(std::errc::operation_canceled), "stopped");
        }
    };
    test::writeFile(dir / "chunk_0.m4a", "audio");
    auto engine = std::make_shared<Endless>();
    auto call = std::async(std::launch::async, [&] { return service.transcribe(dir / "chunk_0.m4a", 0.0); });
    loads.waitFor(1);
    loads.at(0)->set_value(engine);
    // Not ASSERT: the work is ended below either way, so nothing is left running.
    EXPECT_EQ(engine->started.wait_for(test::scaledWait(std::chrono::seconds(30))), std::future_status::ready)
        << "the engine was never asked to decode";

    // The deadline is a point on the real steady clock, not on the fixture's clockTicks. The
    // minute is an upper limit, not a wait.
    EXPECT_TRUE(service.endWork(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    EXPECT_TRUE(engine->returned) << "endWork answered while the transcription still ran";
    // A try block instead of EXPECT_THROW, because endedByQuit needs the exception itself.
    try {
        call.get();
        ADD_FAILURE() << "the stopped transcription gave pieces";
    } catch (...) {
        EXPECT_TRUE(TranscriptionService::endedByQuit(std::current_exception()));
    }
    EXPECT_TRUE(service.isEndingWork());
    try {
        service.transcribe(dir / "chunk_0.m4a", 0.0);
        ADD_FAILURE() << "work after the end was taken";
    } catch (...) {
        EXPECT_TRUE(TranscriptionService::endedByQuit(std::current_exception()));
    }
    EXPECT_EQ(loads.count(), 1u) << "no load after the end";
    // An ordinary engine failure must not pass for a quit.
    EXPECT_FALSE(TranscriptionService::endedByQuit(std::make_exception_ptr(std::runtime_error("decoding failed"))));
}

TEST_F(TranscriptionServiceTest, EndingTheWorkWaitsForALoadUntilItsDeadline) {
    test::writeFile(dir / "chunk_0.m4a", "audio");
    auto call = std::async(std::launch::async, [&] { return service.transcribe(dir / "chunk_0.m4a", 0.0); });
    // Makes sure the call was taken before the end begins; a later one would be refused.
    loads.waitFor(1);
    EXPECT_FALSE(service.endWork(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)))
        << "a load still running counts as work";
    loads.at(0)->set_value(std::make_shared<ScriptedEngine>());
    // endWork can be asked again after a false answer, and with the load finished it now gets
    // true.
    EXPECT_TRUE(service.endWork(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    // The transcription that began before the end ran on (this engine has no steps to stop at).
    EXPECT_EQ(call.get(), (TimedPieces{{"hi", 0.5}}));
}

}  // namespace
}  // namespace tandro

namespace tandro {
namespace {

// The real engine object with a tiny generated model: a recorded chunk goes
// through file loading, resampling, the models and the decoder. The random
// weights say nothing sensible, so only the shape of the pieces is checked.
TEST(TranscriptionServiceEngineTest, TheOnDeviceEngineTranscribesARecordedChunk) {
    test::TempDir dir;
    // The folder must carry the name the service asks for with the tiny model, since the loader
    // below appends that name to dir.
    murmelo::tools::writeTinyModel(dir / "openai_whisper-tiny");
    UserDefaults defaults(dir / "defaults.json");
    std::vector<std::string> asked;
    // Captures asked and dir by reference, so both are declared before the service. The recogniser
    // is null, as transcribe gets by without one.
    TranscriptionService service({[&](const std::string& name) {
                                      asked.push_back(name);
                                      return MurmeloSpeechEngine::loadFolder(dir / name);
                                  },
                                  &defaults, nullptr});

    auto source = std::make_shared<ManualCaptureSource>();
    AudioRecorder recorder(dir / "chunk_1.m4a", AudioRecorderSettings{}, source);
    ASSERT_TRUE(recorder.record());
    // 3 * 48000 is 144000 samples. The phase moves 0.0576 radians per sample, so one cycle takes
    // about 109 samples, and the factor keeps the values within 0.3 of zero.
    std::vector<float> tone(3 * 48000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * float(std::sin(0.0576 * double(i)));
    source->feed(tone);
    // Recording ends before transcribe opens the same file.
    recorder.stop();

    TimedPieces pieces;
    ASSERT_NO_THROW(pieces = service.transcribe(dir / "chunk_1.m4a", 3.0));
    EXPECT_EQ(asked, std::vector<std::string>{"openai_whisper-tiny"});
    EXPECT_EQ(service.loadedModel(), WhisperModelType::tiny);
    // An empty list passes too, since random weights may yield no text. Any piece must start at
    // 3.0 or later, because the offset is added to its start, and must have lost its markup.
    for (const TimedPiece& piece : pieces) {
        EXPECT_GE(piece.start, 3.0);
        EXPECT_FALSE(piece.text.isEmpty());
        EXPECT_FALSE(piece.text.contains(QStringLiteral("<|"))) << piece.text.toStdString();
    }
}

}  // namespace
}  // namespace tandro
