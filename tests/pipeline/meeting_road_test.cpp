// The road of one meeting on a machine that has never seen a speech model: record from a
// microphone, cut chunks, fetch the model from a model hub on first need, transcribe with the
// on-device engine, write notes with the local fallback and end ready in the library. The model
// hub on 127.0.0.1 serves a checkpoint in the public layout whose decoder is designed to say one
// sentence, so the transcript holds real words. The failed road: no model and no hub, the meeting
// ends failed with its reason, and nothing is left spinning after a relaunch.

#include "core/audio_level_monitor.h"
#include "core/duration_monitor.h"
#include "core/file_storage_service.h"
#include "core/meeting_library.h"
#include "pipeline/model_download_state.h"
#include "pipeline/murmelo_speech_engine.h"
#include "pipeline/recording_engine.h"
#include "pipeline/summarization_service.h"
#include "pipeline/transcript_failure_reason.h"
#include "pipeline/transcription_service.h"
#include "pipeline/unfinished_meeting_service.h"
#include "platform/audio_recording/manual_capture_source.h"
#include "platform/defaults/user_defaults.h"
#include "platform/speech_recognition/speech_recognizer.h"
#include "tests/pipeline/recording_fixture.h"
#include "tests/support/checkpoint_hub.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"
#include "tools/whisper_checkpoint_writer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>

namespace tandro::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kSentence[] = "thank you all for coming today.";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every service of the meeting road, as the application wires them, on a temporary home: the
// model store under the cache folder, the hub and the notes backend at the given addresses.
class MeetingRoad {
public:
    MeetingRoad(const std::string& hubEndpoint, const fs::path& home) {
        qtApp();
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        setenv("TANDRO_HUB_ENDPOINT", hubEndpoint.c_str(), 1);
        // Nothing listens on port 9 here: the backend fails at once and the local notes follow.
        setenv("TANDRO_BACKEND_ROOT", "http://127.0.0.1:9", 1);

        defaults = std::make_unique<UserDefaults>(home / "defaults.json");
        storage = std::make_unique<FileStorageService>(*defaults, home / "Documents");
        library = std::make_unique<MeetingLibrary>(*storage);
        library->loadMeetings();

        TranscriptionService::Dependencies transcriptionDeps{&MurmeloSpeechEngine::load, defaults.get(),
                                                              &SpeechRecognizer::shared()};
        transcriptionDeps.requestModel = [this](WhisperModelType model) { return downloads->requestModel(model); };
        transcription = std::make_unique<TranscriptionService>(std::move(transcriptionDeps));
        downloads = std::make_unique<ModelDownloadState>(*transcription, *defaults);

        UnfinishedMeetingService::Dependencies unfinishedDeps;
        unfinishedDeps.library = library.get();
        unfinishedDeps.transcription = transcription.get();
        unfinishedDeps.summarize = [this](const Meeting& meeting, const QString& transcript) {
            notes(meeting, transcript);
        };
        unfinishedDeps.isBusy = [this](const Meeting& meeting) { return engine && engine->isFinalizing(meeting.id); };
        unfinishedDeps.modelInUse = [this] { return transcription->chosenModel(); };
        unfinishedDeps.downloadFailure = [this]() -> std::optional<QString> {
            if (downloads->pendingModel()) return std::nullopt;
            return downloads->downloadError();
        };
        unfinished = std::make_unique<UnfinishedMeetingService>(std::move(unfinishedDeps));
        QObject::connect(downloads.get(), &ModelDownloadState::modelReady, unfinished.get(),
                         &UnfinishedMeetingService::modelReady);
        QObject::connect(downloads.get(), &ModelDownloadState::downloadFailed, unfinished.get(),
                         &UnfinishedMeetingService::modelDownloadFailed);

        RecordingEngine::Dependencies deps;
        deps.storage = storage.get();
        deps.library = library.get();
        deps.transcription = transcription.get();
        deps.timers = &timers;
        deps.makeCaptureSource = [this] { return microphone; };
        deps.summarize = [this](const Meeting& meeting, const QString& transcript) { notes(meeting, transcript); };
        deps.freeBytes = [](const fs::path&) -> std::optional<std::int64_t> { return 50'000'000'000; };
        deps.durationMonitor = &durationMonitor;
        deps.levelMonitor = &levelMonitor;
        deps.awaitingModel = [this](const Meeting& meeting) {
            runOnMain([service = QPointer<UnfinishedMeetingService>(unfinished.get()), meeting] {
                if (service) service->retryIfModelReady(meeting);
            });
        };
        engine = std::make_unique<RecordingEngine>(std::move(deps));
    }

    ~MeetingRoad() {
        processEventsUntil([this] { return !engine->isFinalizing() && unfinished->isIdle() && !downloads->pendingModel(); },
                           60s);
        engine.reset();
        waitForPool(workerPool());
        unfinished.reset();
        library->waitForPendingSaves();
    }

    // `seconds` of a spoken-like signal (a tone with pauses) in 10 ms steps, the timers following.
    void record(double seconds) {
        const int steps = static_cast<int>(std::lround(seconds * 100.0));
        std::vector<float> piece(480);
        for (int step = 0; step < steps; ++step) {
            const float amplitude = (step / 50) % 2 == 0 ? 0.4f : 0.05f;
            for (float& sample : piece) {
                sample = amplitude * float(std::sin(2.0 * std::numbers::pi * 220.0 * double(phase++) / 48000.0));
            }
            microphone->feed(piece);
            timers.advance(0.01);
            QCoreApplication::processEvents();
        }
    }

    // The notes step as the application runs it, reporting to this road's library.
    void notes(const Meeting& meeting, const QString& transcript) {
        SummarizationService::Environment environment = SummarizationService::Environment::standard();
        environment.library = library.get();
        environment.defaults = defaults.get();
        SummarizationService::summarize(meeting, transcript, environment);
    }

    std::optional<Meeting> entry(const QUuid& id) const {
        for (const Meeting& meeting : library->meetings()) {
            if (meeting.id == id) return meeting;
        }
        return std::nullopt;
    }

    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<FileStorageService> storage;
    std::unique_ptr<MeetingLibrary> library;
    std::unique_ptr<TranscriptionService> transcription;
    std::unique_ptr<ModelDownloadState> downloads;
    std::unique_ptr<UnfinishedMeetingService> unfinished;
    ManualTimerScheduler timers;
    std::shared_ptr<ManualCaptureSource> microphone = std::make_shared<ManualCaptureSource>();
    DurationMonitor durationMonitor;
    AudioLevelMonitor levelMonitor;
    std::unique_ptr<RecordingEngine> engine;
    std::int64_t phase = 0;
};

TEST(MeetingRoadTest, FirstRecordingFetchesTheModelAndEndsReadyWithTheSpokenWords) {
    TempDir home;
    CheckpointHub hub;
    murmelo::tools::WhisperCheckpointOptions checkpoint;
    checkpoint.sentence = kSentence;
    hub.setRepository("openai/whisper-tiny", murmelo::tools::whisperCheckpointFiles(checkpoint));

    MeetingRoad road(hub.endpoint(), home.path());
    ASSERT_FALSE(road.transcription->isModelOnDisk(WhisperModelType::tiny));

    road.engine->start(QStringLiteral("Kick-off"));
    const QUuid id = road.engine->currentMeeting()->id;
    road.record(10.0);
    road.engine->stop();

    // The model arrives on first need; the meeting is transcribed from what was recorded.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const auto meeting = road.entry(id);
            // Failed while waiting for the model is a passing state: the model's arrival moves it on.
            const bool settled = meeting && (meeting->status == MeetingStatus::ready ||
                                             (meeting->status == MeetingStatus::failed &&
                                              !awaitsSpeechModel(meeting->failureReason)));
            return settled && !road.engine->isFinalizing() && road.unfinished->isIdle() &&
                   !road.downloads->pendingModel();
        },
        180s));
    EXPECT_TRUE(road.transcription->isModelOnDisk(WhisperModelType::tiny));

    const Meeting meeting = *road.entry(id);
    EXPECT_EQ(meeting.status, MeetingStatus::ready) << meeting.failureReason.toStdString();
    EXPECT_TRUE(meeting.failureReason.isEmpty()) << meeting.failureReason.toStdString();

    const std::string transcript = readFile(meeting.folderURL / "transcript.md");
    EXPECT_NE(transcript.find("[00:00] thank you all for coming today."), std::string::npos) << transcript;
    const std::string notes = readFile(meeting.folderURL / "summary.md");
    EXPECT_NE(notes.find("## "), std::string::npos) << notes;
    EXPECT_NE(notes.find("Kick-off"), std::string::npos) << notes;
    EXPECT_TRUE(fs::exists(meeting.folderURL / "audio.m4a"));

    // Read back from the folders as at the next launch, the meeting is ready.
    road.library->waitForPendingSaves();
    MeetingLibrary reread(*road.storage);
    reread.loadMeetings();
    const auto stored = std::find_if(reread.meetings().begin(), reread.meetings().end(),
                                     [&](const Meeting& each) { return each.id == id; });
    ASSERT_NE(stored, reread.meetings().end());
    EXPECT_EQ(stored->status, MeetingStatus::ready);
}

TEST(MeetingRoadTest, WithoutModelAndHubTheMeetingFailsWithItsReasonAndNothingSpinsAfterARelaunch) {
    TempDir home;
    QUuid id;
    fs::path folder;
    {
        // Nothing listens on port 9: the hub cannot be reached.
        MeetingRoad road("http://127.0.0.1:9", home.path());
        road.engine->start(QStringLiteral("Offline"));
        id = road.engine->currentMeeting()->id;
        road.record(7.0);
        road.engine->stop();
        ASSERT_TRUE(processEventsUntil(
            [&] {
                const auto meeting = road.entry(id);
                return meeting && meeting->status == MeetingStatus::failed && !road.engine->isFinalizing() &&
                       !road.downloads->pendingModel();
            },
            60s));
        road.library->waitForPendingSaves();
        // The download could not start: the meeting says why, not that a download runs.
        ASSERT_TRUE(processEventsUntil(
            [&] { return road.entry(id)->failureReason == "Download failed. Check your connection."; }, 10s))
            << road.entry(id)->failureReason.toStdString();
        road.library->waitForPendingSaves();
        const Meeting meeting = *road.entry(id);
        folder = meeting.folderURL;
        EXPECT_TRUE(fs::exists(folder / "audio.m4a"));
        EXPECT_NE(readFile(folder / "metadata.json").find("failureReason"), std::string::npos);
    }

    // A relaunch: the library is read from the folders and the unfinished meetings are looked at.
    MeetingRoad relaunched("http://127.0.0.1:9", home.path());
    relaunched.unfinished->finishAtLaunch();
    ASSERT_TRUE(processEventsUntil(
        [&] { return relaunched.unfinished->isIdle() && !relaunched.downloads->pendingModel(); }, 60s));
    // A finished transcription hands its last word to the main thread before the service is idle.
    QCoreApplication::processEvents();
    const auto meeting = relaunched.entry(id);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->status, MeetingStatus::failed);
    EXPECT_EQ(meeting->failureReason, "Download failed. Check your connection.");
    for (const Meeting& other : relaunched.library->meetings()) {
        EXPECT_NE(other.status, MeetingStatus::transcribing);
        EXPECT_NE(other.status, MeetingStatus::summarizing);
    }
}

}  // namespace
}  // namespace tandro::test
