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
#include <functional>
#include <vector>

#include <sys/stat.h>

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

// A transcript that is there but cannot be read (bytes that are no UTF-8, or
// no file at all: a folder, a pipe, a link to nothing) counts as none: it is kept aside under the
// first free name, which the meeting's notice names, and the meeting is
// transcribed from its audio. When it cannot be kept aside, it is left in place
// and the meeting's failure names that file and why, not the recording. A
// relaunch finds the transcribed meetings done and works on them no more.
TEST_F(UnfinishedMeetingTest, WhatCannotBeReadInTheTranscriptsPlaceIsKeptAsideAndTheMeetingTranscribed) {
    const fs::path audio = recordedAudio();
    const std::string unreadable = "[00:01] the budget \xff\xfe is fine";
    const struct {
        const char* title;
        std::function<void(const fs::path& transcript)> make;
        const char* keptName;  // empty: it cannot be kept aside
        std::function<bool(const fs::path& kept)> keptWhole;
    } cases[] = {
        {"Damaged transcript", [&](const fs::path& at) { test::writeFile(at, unreadable); },
         "transcript.md.unreadable", [&](const fs::path& kept) { return test::readFile(kept) == unreadable; }},
        {"Transcript folder",
         [](const fs::path& at) {
             fs::create_directory(at);
             test::writeFile(at / "notes.txt", "mine");
         },
         "transcript.md.unreadable", [](const fs::path& kept) { return test::readFile(kept / "notes.txt") == "mine"; }},
        {"Transcript pipe", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
         "transcript.md.unreadable", [](const fs::path& kept) { return fs::is_fifo(kept); }},
        {"Transcript link to nothing", [](const fs::path& at) { fs::create_symlink(at.parent_path() / "gone.md", at); },
         "transcript.md.unreadable",
         [](const fs::path& kept) {
             return fs::is_symlink(kept) && fs::read_symlink(kept) == kept.parent_path() / "gone.md";
         }},
        {"First name taken",
         [&](const fs::path& at) {
             fs::create_directory(at);
             test::writeFile(at.parent_path() / "transcript.md.unreadable", "an earlier one");
         },
         "transcript.md.unreadable-2", [](const fs::path& kept) { return fs::is_directory(kept); }},
        {"Nowhere to keep it",
         [&](const fs::path& at) {
             fs::create_directory(at);
             test::occupyKeptNames(at);
         },
         "", nullptr},
    };
    std::vector<fs::path> folders;
    for (const auto& c : cases) {
        const fs::path path = folder(QString::fromUtf8(c.title));
        fs::copy_file(audio, path / "audio.m4a");
        c.make(path / "transcript.md");
        folders.push_back(path);
    }
    world.library->loadMeetings();

    modelOnDisk = true;
    service->finishAtLaunch();
    ASSERT_TRUE(settle());
    const int transcriptions = world.speechEngine->callsFor("audio");

    for (std::size_t i = 0; i < folders.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.title);
        const fs::path& path = folders[i];
        const std::optional<Meeting> entry = entryIn(path);
        ASSERT_TRUE(entry);
        if (*c.keptName == '\0') {
            EXPECT_TRUE(fs::is_directory(path / "transcript.md")) << "left in place";
            EXPECT_EQ(entry->status, MeetingStatus::failed);
            EXPECT_EQ(entry->failureReason,
                      meeting_file_problem::transcriptNotKeptAside(
                          QString::fromStdString((path / "transcript.md").string()),
                          QString::fromStdString(std::make_error_code(std::errc::file_exists).message())));
            continue;
        }
        EXPECT_TRUE(c.keptWhole(path / c.keptName));
        EXPECT_EQ(test::readFile(path / "transcript.md").rfind("[00:00] audio lasting ", 0), 0u);
        EXPECT_EQ(entry->status, MeetingStatus::ready);
        EXPECT_TRUE(entry->failureReason.isEmpty()) << entry->failureReason.toStdString();
        // (A copy kept in an earlier run is named too, until the next launch names the latest.)
        EXPECT_TRUE(entry->fileProblem.contains(
            meeting_file_problem::keptAside(QStringLiteral("transcript"), QString::fromUtf8(c.keptName))))
            << entry->fileProblem.toStdString();
    }

    // At the next launch the kept file is still named, and nothing is done again.
    MeetingLibrary relaunched(*world.storage);
    relaunched.loadMeetings();
    UnfinishedMeetingService again({&relaunched, world.transcription.get(), world.offlineNotes(http),
                                    nullptr, [] { return WhisperModelType::tiny; }, nullptr});
    again.finishAtLaunch();
    ASSERT_TRUE(test::processEventsUntil([&] { return again.isIdle(); }, std::chrono::seconds(60)));
    relaunched.waitForPendingSaves();
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const auto& c = cases[i];
        if (*c.keptName == '\0') continue;
        SCOPED_TRACE(c.title);
        for (const Meeting& meeting : relaunched.meetings()) {
            if (meeting.folderURL != folders[i]) continue;
            EXPECT_EQ(meeting.status, MeetingStatus::ready);
            EXPECT_EQ(meeting.fileProblem,
                      meeting_file_problem::keptAside(QStringLiteral("transcript"), QString::fromUtf8(c.keptName)));
        }
    }
    // Only the meeting whose transcript is still in the way was tried again.
    EXPECT_EQ(world.speechEngine->callsFor("audio"), transcriptions + 1);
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
