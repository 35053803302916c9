#include "pipeline/unfinished_meeting_service.h"
#include "core/meeting_file_problem.h"
#include "core/recording_stop_reason.h"
#include "pipeline/summarization_service.h"
#include "pipeline/transcript_failure_reason.h"
#include "platform/http/http_client.h"
#include "tests/pipeline/recording_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace tandro {
namespace {

namespace fs = std::filesystem;
using test::RecordingWorld;

const QString kWaiting = QString::fromUtf8(kWaitingForModelReason);

// A recording world whose speech model is missing until the test puts it on disk. The
// transcription service asks for the model's download (counted) and fails fast meanwhile;
// notes come from the real summarisation service with no backend reachable and no key, so
// they are the local notes.
class UnfinishedMeetingTest : public ::testing::Test {
protected:
    UnfinishedMeetingTest() {
        TranscriptionService::Dependencies deps;
        deps.loadEngine = [engine = world.speechEngine](const std::string&) -> std::shared_ptr<SpeechEngine> {
            return engine;
        };
        deps.defaults = world.defaults.get();
        deps.recognizer = &SpeechRecognizer::shared();
        deps.isModelOnDisk = [this](WhisperModelType) { return modelOnDisk.load(); };
        deps.requestModel = [this](WhisperModelType) {
            ++downloadRequests;
            return true;
        };
        world.transcription = std::make_unique<TranscriptionService>(std::move(deps));
        world.makeEngine();
        service = std::make_unique<UnfinishedMeetingService>(UnfinishedMeetingService::Dependencies{
            world.library.get(), world.transcription.get(),
            world.offlineNotes(http),
            [this](const Meeting& meeting) { return meeting.id == busy; },
            [] { return WhisperModelType::tiny; },
            nullptr});
    }

    ~UnfinishedMeetingTest() override {
        settle();
        service.reset();
    }

    bool settle() {
        const bool idle = test::processEventsUntil([this] { return service->isIdle(); }, std::chrono::seconds(60));
        world.library->waitForPendingSaves();
        return idle;
    }

    // Records four seconds with the model missing; the meeting ends failed.
    Meeting recordWithoutModel(const QString& title) {
        world.engine->start(title);
        const QUuid id = world.engine->currentMeeting()->id;
        world.run(4.0);
        world.engine->stop();
        EXPECT_TRUE(world.waitForFinalizing());
        world.library->waitForPendingSaves();
        return *world.libraryEntry(id);
    }

    // Real audio for hand-made folders: taken from a recording made without the model,
    // whose meeting is then deleted.
    fs::path recordedAudio() {
        const Meeting recorded = recordWithoutModel(QStringLiteral("Source"));
        const fs::path audio = world.dir / "source.m4a";
        fs::copy_file(recorded.folderURL / "audio.m4a", audio);
        world.library->deleteMeeting(recorded);
        return audio;
    }

    std::string metadataOf(const Meeting& meeting) { return test::readFile(meeting.folderURL / "metadata.json"); }

    // A meeting folder made by hand with metadata of its own; tests add its files.
    fs::path folder(const QString& title, const QString& failureReason = {}) {
        const fs::path path = world.storage->createMeetingFolder(title);
        Meeting meeting;
        meeting.id = QUuid::createUuid();
        meeting.title = title;
        meeting.date = std::chrono::system_clock::now();
        meeting.folderURL = path;
        meeting.failureReason = failureReason;
        world.storage->writeMetadata(meeting);
        return path;
    }

    std::optional<Meeting> entryIn(const fs::path& folder) const {
        for (const Meeting& meeting : world.library->meetings()) {
            if (meeting.folderURL == folder) return meeting;
        }
        return std::nullopt;
    }

    RecordingWorld world;
    HttpClient http;
    std::atomic<bool> modelOnDisk = false;
    std::atomic<int> downloadRequests = 0;
    QUuid busy;
    std::unique_ptr<UnfinishedMeetingService> service;
};

TEST_F(UnfinishedMeetingTest, AMeetingRecordedWithoutModelFailsWithItsReasonAndIsTranscribedOnceTheModelIsReady) {
    const Meeting failed = recordWithoutModel(QStringLiteral("Standup"));
    EXPECT_EQ(failed.status, MeetingStatus::failed);
    EXPECT_EQ(failed.failureReason, kWaiting);
    EXPECT_NE(metadataOf(failed).find("\"failureReason\": \"No speech model yet."), std::string::npos);
    EXPECT_GE(downloadRequests.load(), 1) << "the first need asked for the model";
    EXPECT_FALSE(fs::exists(failed.folderURL / "transcript.md"));
    ASSERT_TRUE(fs::exists(failed.folderURL / "audio.m4a"));

    // Another model arriving changes nothing.
    modelOnDisk = true;
    service->modelReady(WhisperModelType::small);
    EXPECT_TRUE(service->isIdle());

    service->modelReady(WhisperModelType::tiny);
    ASSERT_TRUE(settle());
    const Meeting done = *world.libraryEntry(failed.id);
    EXPECT_EQ(done.status, MeetingStatus::ready);
    EXPECT_TRUE(done.failureReason.isEmpty());
    EXPECT_EQ(metadataOf(done).find("failureReason"), std::string::npos);
    // The whole "audio.m4a" went through the engine once, from offset 0.
    EXPECT_EQ(world.speechEngine->callsFor("audio"), 1);
    const std::string transcript = test::readFile(done.folderURL / "transcript.md");
    EXPECT_EQ(transcript.rfind("[00:00] audio lasting ", 0), 0u) << transcript;
    const std::string notes = test::readFile(done.folderURL / "summary.md");
    EXPECT_NE(notes.find("Standup"), std::string::npos) << notes;

    // Done once: the next ready model finds nothing waiting.
    service->modelReady(WhisperModelType::tiny);
    ASSERT_TRUE(settle());
    EXPECT_EQ(world.speechEngine->callsFor("audio"), 1);
}

TEST_F(UnfinishedMeetingTest, AtLaunchNothingIsLeftTranscribingOrSummarizing) {
    const fs::path audio = recordedAudio();

    const fs::path transcribing = folder(QStringLiteral("Transcribing"));
    fs::copy_file(audio, transcribing / "audio.m4a");
    const fs::path summarizing = folder(QStringLiteral("Summarizing"));
    test::writeFile(summarizing / "transcript.md", "[00:01] the budget is fine");
    const fs::path silent = folder(QStringLiteral("No audio"));
    const fs::path waiting = folder(QStringLiteral("Waiting"), kWaiting);
    fs::copy_file(audio, waiting / "audio.m4a");
    const fs::path nothing = folder(QStringLiteral("Nothing recognised"), QString::fromUtf8(kNothingRecognisedReason));
    fs::copy_file(audio, nothing / "audio.m4a");
    const fs::path finalising = folder(QStringLiteral("Finalising"));
    fs::copy_file(audio, finalising / "audio.m4a");

    world.library->loadMeetings();
    ASSERT_EQ(world.library->meetings().size(), 6);
    EXPECT_EQ(entryIn(transcribing)->status, MeetingStatus::transcribing);
    EXPECT_EQ(entryIn(summarizing)->status, MeetingStatus::summarizing);
    EXPECT_EQ(entryIn(waiting)->status, MeetingStatus::failed);
    busy = entryIn(finalising)->id;  // the recording engine works on this one

    modelOnDisk = true;
    service->finishAtLaunch();
    ASSERT_TRUE(settle());

    EXPECT_EQ(entryIn(transcribing)->status, MeetingStatus::ready);
    EXPECT_EQ(test::readFile(transcribing / "transcript.md").rfind("[00:00] audio lasting ", 0), 0u);
    EXPECT_TRUE(fs::exists(transcribing / "summary.md"));
    EXPECT_EQ(entryIn(summarizing)->status, MeetingStatus::ready);
    EXPECT_NE(test::readFile(summarizing / "summary.md").find("Summarizing"), std::string::npos);
    EXPECT_EQ(test::readFile(summarizing / "transcript.md"), "[00:01] the budget is fine");
    EXPECT_EQ(entryIn(silent)->status, MeetingStatus::failed);
    EXPECT_EQ(entryIn(silent)->failureReason, QStringLiteral("The recording's audio is missing."));
    EXPECT_EQ(entryIn(waiting)->status, MeetingStatus::ready);
    EXPECT_TRUE(entryIn(waiting)->failureReason.isEmpty());
    // A meeting that failed for another reason is not worked on again at each launch.
    EXPECT_EQ(entryIn(nothing)->status, MeetingStatus::failed);
    EXPECT_FALSE(fs::exists(nothing / "transcript.md"));
    EXPECT_EQ(entryIn(finalising)->status, MeetingStatus::transcribing) << "left to the recording engine";
    EXPECT_EQ(world.speechEngine->callsFor("audio"), 2);

    // After a relaunch the files tell the same story: nothing spins.
    MeetingLibrary relaunched(*world.storage);
    relaunched.loadMeetings();
    for (const Meeting& meeting : relaunched.meetings()) {
        if (meeting.folderURL == finalising) continue;
        EXPECT_NE(meeting.status, MeetingStatus::transcribing) << meeting.title.toStdString();
        EXPECT_NE(meeting.status, MeetingStatus::summarizing) << meeting.title.toStdString();
    }
}

// A transcript that is there but is not UTF-8 counts as none: the meeting is
// transcribed again from its audio, and the old file is kept aside first, or
// left in place when it cannot be kept.
TEST_F(UnfinishedMeetingTest, AnUnreadableTranscriptIsKeptAsideBeforeANewOneReplacesIt) {
    const fs::path audio = recordedAudio();
    const std::string unreadable = "[00:01] the budget \xff\xfe is fine";
    const fs::path damaged = folder(QStringLiteral("Damaged transcript"));
    const fs::path stuck = folder(QStringLiteral("Nowhere to keep it"));
    for (const fs::path& path : {damaged, stuck}) {
        fs::copy_file(audio, path / "audio.m4a");
        test::writeFile(path / "transcript.md", unreadable);
    }
    test::occupyKeptNames(stuck / "transcript.md");
    world.library->loadMeetings();
    ASSERT_EQ(entryIn(damaged)->status, MeetingStatus::summarizing);

    modelOnDisk = true;
    service->finishAtLaunch();
    ASSERT_TRUE(settle());

    const QString kept =
        meeting_file_problem::keptAside(QStringLiteral("transcript"), QStringLiteral("transcript.md.unreadable"));
    EXPECT_EQ(test::readFile(damaged / "transcript.md.unreadable"), unreadable);
    EXPECT_EQ(test::readFile(damaged / "transcript.md").rfind("[00:00] audio lasting ", 0), 0u);
    EXPECT_EQ(entryIn(damaged)->status, MeetingStatus::ready);
    EXPECT_EQ(entryIn(damaged)->fileProblem, kept);

    EXPECT_EQ(test::readFile(stuck / "transcript.md"), unreadable) << "replaced without a copy";
    EXPECT_EQ(entryIn(stuck)->status, MeetingStatus::failed);
    EXPECT_EQ(entryIn(stuck)->failureReason, QString::fromUtf8(kNotTranscribedReason));

    // The kept file is named at every launch until the user has dealt with it.
    MeetingLibrary relaunched(*world.storage);
    relaunched.loadMeetings();
    for (const Meeting& meeting : relaunched.meetings()) {
        if (meeting.folderURL == damaged) {
            EXPECT_EQ(meeting.fileProblem, kept);
        }
    }
}

// A recording that stopped early since its files could not be written, left
// transcribing by a quit: transcribed from its audio at launch, it keeps the
// reason its audio ends early, in the library and on disk.
TEST_F(UnfinishedMeetingTest, AtLaunchARecordingThatStoppedEarlyIsTranscribedAndKeepsWhy) {
    const fs::path audio = recordedAudio();
    const QString stopped = writeFailureStopReason(std::make_error_code(std::errc::no_space_on_device), 6.0);
    const fs::path stoppedEarly = folder(QStringLiteral("Stopped early"), stopped);
    fs::copy_file(audio, stoppedEarly / "audio.m4a");
    world.library->loadMeetings();
    ASSERT_EQ(entryIn(stoppedEarly)->status, MeetingStatus::transcribing);

    modelOnDisk = true;
    service->finishAtLaunch();
    ASSERT_TRUE(settle());
    EXPECT_EQ(test::readFile(stoppedEarly / "transcript.md").rfind("[00:00] audio lasting ", 0), 0u);
    EXPECT_EQ(entryIn(stoppedEarly)->status, MeetingStatus::ready);
    EXPECT_EQ(entryIn(stoppedEarly)->failureReason.toStdString(), stopped.toStdString());
    MeetingLibrary relaunched(*world.storage);
    relaunched.loadMeetings();
    ASSERT_EQ(relaunched.meetings().size(), 1);
    EXPECT_EQ(relaunched.meetings()[0].failureReason.toStdString(), stopped.toStdString());
}

TEST_F(UnfinishedMeetingTest, AtLaunchWithoutModelAStuckMeetingFailsWaitingAndAsksForTheModel) {
    const fs::path audio = recordedAudio();
    const fs::path transcribing = folder(QStringLiteral("Transcribing"));
    fs::copy_file(audio, transcribing / "audio.m4a");
    world.library->loadMeetings();
    const int requestsBefore = downloadRequests;

    service->finishAtLaunch();
    ASSERT_TRUE(settle());
    EXPECT_EQ(entryIn(transcribing)->status, MeetingStatus::failed);
    EXPECT_EQ(entryIn(transcribing)->failureReason, kWaiting);
    EXPECT_NE(test::readFile(transcribing / "metadata.json").find("No speech model yet."), std::string::npos);
    EXPECT_EQ(downloadRequests, requestsBefore + 1);
    EXPECT_EQ(world.speechEngine->callsFor("audio"), 0);

    // The download finishes: picked up.
    modelOnDisk = true;
    service->modelReady(WhisperModelType::tiny);
    ASSERT_TRUE(settle());
    EXPECT_EQ(entryIn(transcribing)->status, MeetingStatus::ready);
}

}  // namespace
}  // namespace tandro
