#include "pipeline/model_download_state.h"
#include "pipeline/summarization_service.h"
#include "pipeline/transcript_failure_reason.h"
#include "pipeline/unfinished_meeting_service.h"
#include "platform/http/http_client.h"
#include "tests/pipeline/recording_fixture.h"
#include "tests/support/checkpoint_hub.h"
#include "tests/support/scoped_env.h"
#include "tools/whisper_checkpoint_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

namespace tandro {
namespace {

using namespace std::chrono_literals;
using test::RecordingWorld;

// A recording world whose speech model comes from a checkpoint hub on loopback, through the
// real download state, installer and unfinished-meeting service. The back-off's clock and
// timer are the test's: a scheduled attempt runs when the test says its time has come.
class ModelDownloadBackoffTest : public ::testing::Test {
protected:
    ModelDownloadBackoffTest() {
        hub.setRepository("openai/whisper-tiny", murmelo::tools::whisperCheckpointFiles());
        hub.setDown(true);
        TranscriptionService::Dependencies deps;
        deps.loadEngine = [engine = world.speechEngine](const std::string&) -> std::shared_ptr<SpeechEngine> {
            return engine;
        };
        deps.defaults = world.defaults.get();
        deps.recognizer = &SpeechRecognizer::shared();
        deps.requestModel = [this](WhisperModelType model) { return downloads->requestModel(model); };
        world.transcription = std::make_unique<TranscriptionService>(std::move(deps));
        world.makeEngine();

        downloads = makeDownloads();

        meetings = std::make_unique<UnfinishedMeetingService>(UnfinishedMeetingService::Dependencies{
            world.library.get(), world.transcription.get(),
            world.offlineNotes(http),
            nullptr, [this] { return downloads->modelInUse(); },
            [this]() -> std::optional<QString> {
                if (downloads->pendingModel()) return std::nullopt;
                return downloads->downloadError();
            }});
        QObject::connect(downloads.get(), &ModelDownloadState::modelReady, meetings.get(),
                         &UnfinishedMeetingService::modelReady);
        QObject::connect(downloads.get(), &ModelDownloadState::downloadFailed, meetings.get(),
                         &UnfinishedMeetingService::modelDownloadFailed);
    }

    ~ModelDownloadBackoffTest() override {
        settleDownloads();
        test::processEventsUntil([this] { return meetings->isIdle(); }, 60s);
        world.library->waitForPendingSaves();
        meetings.reset();
    }

    // Attempts of the model's install: each begins with the file list.
    std::size_t attempts() const {
        std::size_t count = 0;
        for (const auto& request : hub.requests()) {
            if (request.path == "/api/models/openai/whisper-tiny/revision/main") ++count;
        }
        return count;
    }

    // A download state on the test's clock and timer, as the application makes one when it starts.
    std::unique_ptr<ModelDownloadState> makeDownloads() {
        ModelDownloadState::Timing timing;
        timing.now = [this] { return ModelDownloadState::SteadyClock::time_point{} + elapsed; };
        timing.schedule = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            scheduled.push_back({delay, std::move(work)});
        };
        return std::make_unique<ModelDownloadState>(*world.transcription, *world.defaults, timing);
    }

    bool settleDownloads() {
        return test::processEventsUntil([this] { return !downloads->pendingModel(); }, 60s);
    }

    // The back-off ends: the test's clock moves on and the scheduled attempt runs.
    void runScheduled(std::size_t index) {
        ASSERT_LT(index, scheduled.size());
        elapsed += scheduled[index].first;
        scheduled[index].second();
        ASSERT_TRUE(settleDownloads());
    }

    test::CheckpointHub hub;
    RecordingWorld world;
    test::ScopedEnv endpoint{"TANDRO_HUB_ENDPOINT", hub.endpoint()};
    test::ScopedEnv cache{"XDG_CACHE_HOME", (world.dir / "cache").string()};
    HttpClient http;
    std::chrono::milliseconds elapsed{0};
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;
    std::unique_ptr<ModelDownloadState> downloads;
    std::unique_ptr<UnfinishedMeetingService> meetings;
};

TEST_F(ModelDownloadBackoffTest, AWaitingMeetingIsTranscribedInTheSameRunWhenTheHubComesBack) {
    // Twelve seconds, four chunks, each needing the missing model, with the hub down.
    world.engine->start(QStringLiteral("Planning"));
    const QUuid id = world.engine->currentMeeting()->id;
    world.run(12.0);
    world.engine->stop();
    ASSERT_TRUE(world.waitForFinalizing());
    ASSERT_TRUE(settleDownloads());
    world.library->waitForPendingSaves();

    // The chunks of the recording started one attempt; the next is scheduled after 30 s.
    EXPECT_EQ(attempts(), 1u);
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].first, 30s);
    const Meeting waiting = *world.libraryEntry(id);
    EXPECT_EQ(waiting.status, MeetingStatus::failed);
    EXPECT_TRUE(awaitsSpeechModel(waiting.failureReason)) << waiting.failureReason.toStdString();
    // More needs within the back-off (the next recording's preload, a chunk) start nothing.
    elapsed += 29s;
    world.transcription->preload();
    EXPECT_FALSE(downloads->requestModel(WhisperModelType::tiny));
    test::processEventsUntil([] { return false; }, 50ms);
    EXPECT_EQ(attempts(), 1u);
    elapsed -= 29s;

    // The attempt at the end of the back-off fails again: the next waits twice as long.
    runScheduled(0);
    EXPECT_EQ(attempts(), 2u);
    ASSERT_EQ(scheduled.size(), 2u);
    EXPECT_EQ(scheduled[1].first, 60s);
    EXPECT_EQ(world.libraryEntry(id)->status, MeetingStatus::failed);

    // The hub is back: the scheduled attempt fetches the model and the meeting is transcribed.
    hub.setDown(false);
    runScheduled(1);
    EXPECT_EQ(attempts(), 3u);
    EXPECT_TRUE(world.transcription->isModelOnDisk(WhisperModelType::tiny));
    ASSERT_TRUE(test::processEventsUntil([&] { return world.libraryEntry(id)->status == MeetingStatus::ready; }, 60s));
    EXPECT_TRUE(world.libraryEntry(id)->failureReason.isEmpty());
    EXPECT_EQ(scheduled.size(), 2u) << "nothing more is scheduled once the model is there";
    EXPECT_FALSE(downloads->retryTime(WhisperModelType::tiny).has_value());
}

// However often the model is asked for between attempts (chunks, preloads, a stale timer), one
// chain of attempts runs: 30 s after the first failure, then twice as long each time.
TEST_F(ModelDownloadBackoffTest, AttemptsAfterFailuresFormOneChainThatDoublesItsPause) {
    std::vector<std::chrono::milliseconds> attemptTimes;
    const auto noteAttempts = [&] {
        ASSERT_TRUE(settleDownloads());
        while (attemptTimes.size() < attempts()) attemptTimes.push_back(elapsed);
    };
    EXPECT_TRUE(downloads->requestModel(WhisperModelType::tiny));
    ASSERT_TRUE(test::processEventsUntil([&] { return !scheduled.empty(); }, 60s));
    noteAttempts();

    // Asks during the pause, and after its end before its attempt starts, wait for the chain.
    for (const auto at : {10s, 29s, 31s, 45s}) {
        elapsed = at;
        EXPECT_FALSE(downloads->requestModel(WhisperModelType::tiny)) << at.count();
        downloads->ensureModel(WhisperModelType::tiny);
        test::processEventsUntil([] { return false; }, 20ms);
        noteAttempts();
    }
    elapsed = 0s;
    runScheduled(0);
    noteAttempts();
    ASSERT_EQ(scheduled.size(), 2u);
    // The first timer, run once more, starts nothing: only the chain's latest may.
    scheduled[0].second();
    noteAttempts();
    runScheduled(1);
    noteAttempts();

    EXPECT_EQ(attemptTimes, (std::vector<std::chrono::milliseconds>{0s, 30s, 90s}));
    std::vector<std::chrono::milliseconds> pauses;
    for (const auto& [delay, work] : scheduled) pauses.push_back(delay);
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{30s, 60s, 120s}));
    EXPECT_EQ(downloads->timeToRetry(WhisperModelType::tiny), 120s);
}

// A repository the hub does not have, one it wants a sign-in for, or a listing that cannot be
// checked: no attempt is scheduled, asks start none, and the model is tried again only when the
// user chooses it or the application starts again.
TEST_F(ModelDownloadBackoffTest, FailuresNoAttemptCanMendEndTheChain) {
    hub.setDown(false);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* message;
    };
    // A tokenizer of three tokens arrives as listed but cannot serve the model.
    auto unusable = murmelo::tools::whisperCheckpointFiles();
    unusable["tokenizer.json"] = R"({"model":{"type":"BPE","vocab":{"a":0,"b":1,"c":2},"merges":[]},"added_tokens":[]})";
    auto withoutConfig = murmelo::tools::whisperCheckpointFiles();
    withoutConfig.erase("config.json");
    const Case cases[] = {
        {"repository not found", [&] { hub.busy(404, 1); }, ModelDownloadState::kNotAvailableMessage},
        {"sign-in needed", [&] { hub.busy(401, 1); }, ModelDownloadState::kNotAvailableMessage},
        {"a checkpoint that cannot be used", [&] { hub.setRepository("openai/whisper-tiny", unusable); },
         ModelDownloadState::kUnusableMessage},
        {"listing without sizes", [&] { hub.unlistSize("openai/whisper-tiny", "model.safetensors"); },
         ModelDownloadState::kUncheckableMessage},
        // The hub answers, but its file list lacks the model's configuration.
        {"listing without config.json", [&] { hub.setRepository("openai/whisper-tiny", withoutConfig); },
         ModelDownloadState::kHubAnswerMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The application starts again: a new state, no chain.
        downloads = makeDownloads();
        scheduled.clear();
        hub.clearRequests();
        std::filesystem::remove_all(world.dir / "cache");
        world.defaults->remove("whisperModel");
        c.arrange();

        EXPECT_TRUE(downloads->requestModel(WhisperModelType::tiny));
        ASSERT_TRUE(test::processEventsUntil([&] { return downloads->downloadError().has_value(); }, 60s));
        ASSERT_TRUE(settleDownloads());
        EXPECT_EQ(downloads->downloadError(), QString::fromUtf8(c.message));
        EXPECT_EQ(downloads->chainEnd(WhisperModelType::tiny), QString::fromUtf8(c.message));
        EXPECT_TRUE(scheduled.empty());
        EXPECT_FALSE(downloads->retryTime(WhisperModelType::tiny).has_value());

        elapsed += std::chrono::hours(1);
        EXPECT_FALSE(downloads->requestModel(WhisperModelType::tiny));
        downloads->ensureModel(WhisperModelType::tiny);
        test::processEventsUntil([] { return false; }, 20ms);
        EXPECT_EQ(attempts(), 1u);

        // The user chooses the model: a new attempt at once.
        downloads->select(WhisperModelType::tiny);
        ASSERT_TRUE(settleDownloads());
        EXPECT_EQ(attempts(), 2u);
    }
    // The hub answered the chosen model's attempt in the first two cases; the others end the
    // chain again.
    EXPECT_TRUE(scheduled.empty());
}

// The user's own attempt after a chain ended (here on a 404) fails for another reason: the
// meeting that waits for the model tells that reason, and the next attempt is scheduled and comes.
TEST_F(ModelDownloadBackoffTest, AUsersRetryAfterAnEndedChainTellsItsOwnOutcomeAndTheNextAttempt) {
    hub.setDown(false);
    hub.busy(404, 1);
    world.engine->start(QStringLiteral("Standup"));
    const QUuid id = world.engine->currentMeeting()->id;
    world.run(3.0);
    world.engine->stop();
    ASSERT_TRUE(world.waitForFinalizing());
    ASSERT_TRUE(settleDownloads());
    world.library->waitForPendingSaves();
    const QString notAvailable = QString::fromUtf8(ModelDownloadState::kNotAvailableMessage);
    EXPECT_EQ(downloads->chainEnd(WhisperModelType::tiny), notAvailable);
    EXPECT_TRUE(scheduled.empty());
    // The meeting says what ended the chain, as the application shows it.
    ASSERT_EQ(world.libraryEntry(id)->status, MeetingStatus::failed);
    ASSERT_TRUE(awaitsSpeechModel(world.libraryEntry(id)->failureReason));
    world.library->changeMeeting(*world.libraryEntry(id), [&](Meeting& meeting) { meeting.failureReason = notAvailable; });

    // The hub is down when the user chooses the model again.
    hub.setDown(true);
    downloads->select(WhisperModelType::tiny);
    ASSERT_TRUE(settleDownloads());
    EXPECT_EQ(attempts(), 2u);
    const QString network = QString::fromUtf8(ModelDownloadState::kDownloadFailedMessage);
    EXPECT_EQ(downloads->downloadError(), network);
    EXPECT_FALSE(downloads->chainEnd(WhisperModelType::tiny).has_value());
    EXPECT_EQ(downloads->timeToRetry(WhisperModelType::tiny), 30s);
    ASSERT_EQ(scheduled.size(), 1u);
    ASSERT_TRUE(test::processEventsUntil([&] { return world.libraryEntry(id)->failureReason == network; }, 60s));
    EXPECT_TRUE(awaitsSpeechModel(world.libraryEntry(id)->failureReason));

    // That attempt comes, finds the hub back, and the meeting is transcribed.
    hub.setDown(false);
    runScheduled(0);
    EXPECT_EQ(attempts(), 3u);
    ASSERT_TRUE(test::processEventsUntil([&] { return world.libraryEntry(id)->status == MeetingStatus::ready; }, 60s));
    EXPECT_FALSE(downloads->retryTime(WhisperModelType::tiny).has_value());
}

// A scheduled attempt that finds another model in use, or the model already there, fetches
// nothing; a choice in the settings is never held back by the back-off.
TEST_F(ModelDownloadBackoffTest, AScheduledAttemptOnlyRunsWhileTheModelIsStillNeeded) {
    EXPECT_TRUE(downloads->requestModel(WhisperModelType::tiny));
    ASSERT_TRUE(test::processEventsUntil([&] { return !scheduled.empty(); }, 60s));
    ASSERT_TRUE(settleDownloads());
    EXPECT_EQ(downloads->downloadError(), QString::fromUtf8(ModelDownloadState::kDownloadFailedMessage));
    EXPECT_EQ(attempts(), 1u);

    world.defaults->setString("whisperModel", "whisper-small");  // another model is in use now
    runScheduled(0);
    EXPECT_EQ(attempts(), 1u);
    EXPECT_EQ(scheduled.size(), 1u);

    // The user chooses tiny in the settings during the back-off: it starts at once.
    world.defaults->setString("whisperModel", "whisper-small");
    hub.setDown(false);
    downloads->select(WhisperModelType::tiny);
    ASSERT_TRUE(settleDownloads());
    EXPECT_EQ(attempts(), 2u);
    EXPECT_EQ(downloads->modelInUse(), WhisperModelType::tiny);
}

}  // namespace
}  // namespace tandro
