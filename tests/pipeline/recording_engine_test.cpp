#include "pipeline/murmelo_speech_engine.h"
#include "pipeline/recording_error.h"
#include "platform/audio_recording/audio_file_samples.h"
#include "platform/audio_recording/audio_recorder.h"
#include "platform/audio_recording/port_audio_capture_source.h"
#include "platform/audio_recording/steady_seconds.h"
#include "platform/files/file_fingerprint.h"
#include "tests/pipeline/recording_fixture.h"
#include "tests/support/counting_capture_source.h"
#include "tests/support/crafted_wav.h"
#include "tests/support/encoded_audio_file.h"
#include "tests/support/loopback_start.h"
#include "tests/support/recorded_file_operations.h"
#include "tests/support/scripted_capture_device.h"
#include "tests/support/tmpfs_mount.h"
#include "tests/support/tone_analysis.h"
#include "tools/tiny_model_generator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QSignalSpy>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tandro {
namespace {

namespace fs = std::filesystem;
using test::RecordingWorld;

constexpr double kOneFrame = 1024.0 / 48000.0;
// Joining AAC packets without re-encoding keeps each later chunk's encoder
// start-up frame and its padded last frame: at most two frames per chunk.
constexpr double joinTolerance(int chunks) {
    return 2.0 * chunks * kOneFrame;
}

// Every sample of an audio file, as a player would play it.
std::vector<float> samplesOf(const fs::path& file) {
    std::vector<float> samples;
    AudioFileSamples::read(file, [&](const float* data, std::size_t count) { samples.insert(samples.end(), data, data + count); });
    return samples;
}

// `seconds` of a tone of `hz` at `rate`, the same in each of `channels` planes.
std::vector<std::vector<float>> tonePlanes(double seconds, double hz, int rate = 48000, int channels = 1) {
    std::vector<float> plane(static_cast<std::size_t>(std::lround(seconds * rate)));
    for (std::size_t i = 0; i < plane.size(); ++i) {
        plane[i] = 0.4f * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
    }
    return std::vector<std::vector<float>>(static_cast<std::size_t>(channels), plane);
}

std::vector<std::string> chunkNamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("chunk_", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RecordingErrorTest, Texts) {
    EXPECT_EQ(RecordingError::description(RecordingError::Code::storageCritical),
              "Less than 200 MB free. Free up space before recording.");
    EXPECT_EQ(RecordingError::description(RecordingError::Code::mergeFailure),
              "Could not merge audio chunks. Check that the recording folder exists.");
    EXPECT_STREQ(RecordingError(RecordingError::Code::mergeFailure).what(),
                 "Could not merge audio chunks. Check that the recording folder exists.");
}

TEST(RecordingEngineRulesTest, AttendeesFromThePendingText) {
    EXPECT_EQ(RecordingEngine::parseAttendees(QStringLiteral(" Ana ,, Bo , \t, ")),
              (QStringList{"Ana", "Bo", "", ""}));
    EXPECT_EQ(RecordingEngine::parseAttendees(QStringLiteral("Ana\n,Bo")), (QStringList{"Ana\n", "Bo"}))
        << "line breaks are not trimmed";
    EXPECT_TRUE(RecordingEngine::parseAttendees(QStringLiteral(",,")).isEmpty());
}

TEST(RecordingEngineRulesTest, LevelFromAveragePower) {
    const std::pair<float, float> cases[] = {{-80.0f, 0.0f}, {-60.0f, 0.0f}, {-30.0f, 0.5f}, {0.0f, 1.0f}, {3.0f, 1.0f}};
    for (auto [power, level] : cases) EXPECT_FLOAT_EQ(RecordingEngine::meterLevel(power), level) << power;
}

class RecordingEngineTest : public ::testing::Test {
protected:
    RecordingWorld world;
    RecordingEngine& engine() { return *world.engine; }
};

TEST_F(RecordingEngineTest, FreeSpaceOfTheStorageRootDecidesWhetherRecordingStarts) {
    world.freeBytes = 199'999'999;
    try {
        engine().start(QStringLiteral("Weekly"));
        FAIL() << "started with too little space";
    } catch (const RecordingError& error) {
        EXPECT_EQ(error.code(), RecordingError::Code::storageCritical);
    }
    EXPECT_EQ(world.askedRoot, world.storage->rootURL()) << "the root's volume, not the home folder's";
    EXPECT_TRUE(engine().storageWarning());
    EXPECT_EQ(engine().state(), RecordingState::idle);
    EXPECT_FALSE(fs::exists(world.storage->rootURL())) << "nothing created";

    world.freeBytes = std::nullopt;  // the query fails: no stale warning
    engine().checkStorage();
    EXPECT_FALSE(engine().storageWarning());

    world.freeBytes = 200'000'000;
    engine().start(QStringLiteral("Weekly"));
    EXPECT_EQ(engine().state(), RecordingState::recording);
    EXPECT_FALSE(engine().storageWarning());
    engine().stop();
}

TEST_F(RecordingEngineTest, ADeniedMicrophoneFailsTheStart) {
    world.microphone->failNextStart("Could not start recording from the microphone: the input device is busy.");
    EXPECT_THROW(engine().start(QStringLiteral("Weekly")), AudioCaptureError);
    EXPECT_EQ(engine().state(), RecordingState::idle);
    EXPECT_FALSE(engine().currentMeeting().has_value());
    EXPECT_EQ(world.timers.liveTimers(), 0);
    const auto folders = world.storage->listMeetingFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(fs::is_empty(folders[0])) << "no chunk that captured nothing";
}

TEST_F(RecordingEngineTest, TitlesAttendeesBookmarksAndQuickNotes) {
    engine().setPendingTitle(QStringLiteral("Weekly"));
    engine().setPendingAttendees(QStringLiteral(" Ana ,, Bo , "));
    engine().start(QStringLiteral(""));
    ASSERT_TRUE(engine().currentMeeting());
    EXPECT_EQ(engine().currentMeeting()->title, "Weekly");
    EXPECT_EQ(engine().currentMeeting()->attendees, (QStringList{"Ana", "Bo", ""}));
    EXPECT_EQ(engine().currentMeeting()->status, MeetingStatus::recording);
    EXPECT_TRUE(fs::exists(engine().currentMeeting()->folderURL / "metadata.json")) << "written at start";

    engine().start(QStringLiteral("Other"));  // ignored while recording
    EXPECT_EQ(engine().currentMeeting()->title, "Weekly");

    world.run(7.5);
    engine().addBookmark(QString());
    engine().addQuickNote(QStringLiteral(" \n "));
    engine().addQuickNote(QStringLiteral("  agenda  "));
    EXPECT_EQ(engine().currentMeeting()->bookmarks.size(), 1);
    EXPECT_EQ(engine().currentMeeting()->bookmarks[0].timestampSeconds, 7);
    ASSERT_EQ(engine().currentMeeting()->quickNotes.size(), 1);
    EXPECT_EQ(engine().currentMeeting()->quickNotes[0].text, "agenda");

    engine().setPendingTitle(QString());
    engine().setCurrentMeetingTitle(QStringLiteral("Renamed while recording"));
    engine().stop();
    const Meeting handed = world.library->meetings().first();
    EXPECT_EQ(handed.title, "Renamed while recording");
    EXPECT_EQ(handed.quickNotes.size(), 1);
    EXPECT_EQ(world.durationMonitor.seconds(), 0.0);
    EXPECT_TRUE(engine().pendingAttendees().isEmpty());
}

TEST_F(RecordingEngineTest, DefaultTitleNamesTheMoment) {
    const QString title = engine().defaultMeetingTitle();
    EXPECT_TRUE(title.startsWith(QStringLiteral("Meeting \u2014 "))) << title.toStdString();
    EXPECT_TRUE(title.contains(QStringLiteral(" at "))) << title.toStdString();
}

// The main road: generated audio through the fed microphone, simulated time,
// the fake engine and a notes step that records what it got.
TEST_F(RecordingEngineTest, RecordsChunksTranscribesThemAndFinalisesIntoOneFile) {
    QList<MeetingStatus> libraryStatuses;
    QUuid id;
    QObject::connect(world.library.get(), &MeetingLibrary::meetingsChanged, [&] {
        if (auto entry = world.libraryEntry(id)) {
            if (libraryStatuses.isEmpty() || libraryStatuses.last() != entry->status) libraryStatuses.append(entry->status);
        }
    });

    engine().start(QStringLiteral("Design review"));
    ASSERT_TRUE(engine().currentMeeting());
    id = engine().currentMeeting()->id;
    const fs::path folder = engine().currentMeeting()->folderURL;
    EXPECT_EQ(engine().chunkURLs(), std::vector<fs::path>{folder / "chunk_0.m4a"});

    world.run(2.99);
    EXPECT_EQ(engine().chunkURLs().size(), 1u);
    EXPECT_GT(world.levelMonitor.level(), 0.8f) << "a tone at -9 dBFS";
    world.run(0.01);
    EXPECT_EQ(engine().chunkURLs().size(), 2u) << "a new chunk every 3 s";
    EXPECT_NEAR(AudioFileInfo::decode(folder / "chunk_0.m4a").decodedSeconds(), 3.0, kOneFrame)
        << "complete and readable as soon as it closes";

    world.run(1.5);  // 4.5 s
    engine().pause();
    world.run(2.0);  // heard while paused: not recorded; the 6 s tick closes nothing
    EXPECT_EQ(engine().state(), RecordingState::paused);
    EXPECT_EQ(world.levelMonitor.level(), 0.0f);
    EXPECT_EQ(engine().duration(), 4.5);
    EXPECT_EQ(engine().chunkURLs().size(), 2u);
    engine().resume();
    world.run(2.5);  // the 9 s tick closes chunk_1 with 1.5 + 2.5 s
    EXPECT_EQ(engine().chunkURLs().size(), 3u);
    world.run(1.0);
    EXPECT_EQ(engine().duration(), 8.0);

    // The live transcript grows as chunks close. chunk_2 starts after the
    // 3 + 4 s of audio before it, not at 2 x 3 s.
    ASSERT_TRUE(test::processEventsUntil([&] {
        return test::readFile(folder / "transcript.md").find("chunk_1") != std::string::npos &&
               test::readFile(folder / "transcript.md").find("chunk_0") != std::string::npos;
    }));

    engine().stop();
    EXPECT_EQ(engine().state(), RecordingState::idle);
    EXPECT_FALSE(engine().currentMeeting());
    ASSERT_TRUE(world.libraryEntry(id));
    EXPECT_EQ(world.libraryEntry(id)->durationSeconds, 8);
    EXPECT_EQ(world.recordedReports, (std::vector<std::pair<std::int64_t, std::int64_t>>{{8, 0}}));

    ASSERT_TRUE(world.waitForFinalizing());
    world.library->waitForPendingSaves();

    EXPECT_EQ(test::readFile(folder / "transcript.md"),
              "[00:00] chunk_0 lasting 30 tenths\n\n[00:03] chunk_1 lasting 40 tenths\n\n[00:07] chunk_2 lasting 10 tenths");
    EXPECT_TRUE(chunkNamesIn(folder).empty()) << "chunks removed after the merge";
    const AudioFileInfo merged = AudioFileInfo::decode(folder / "audio.m4a");
    EXPECT_EQ(merged.codecName, "aac");
    EXPECT_GE(merged.decodedSeconds(), 8.0 - kOneFrame);
    EXPECT_NEAR(merged.decodedSeconds(), 8.0, joinTolerance(3)) << "the sum of the chunks";
    EXPECT_TRUE(fs::exists(folder / "metadata.json"));

    // Notes came early, made from the whole meeting: the last chunk included.
    const auto notes = world.notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].transcript.toStdString(), test::readFile(folder / "transcript.md"));
    EXPECT_EQ(notes[0].meeting.transcriptionModel, "whisper-tiny");

    const auto entry = world.libraryEntry(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->status, MeetingStatus::ready);
    EXPECT_EQ(entry->transcriptionModel, "whisper-tiny");
    EXPECT_EQ(libraryStatuses,
              (QList<MeetingStatus>{MeetingStatus::transcribing, MeetingStatus::summarizing, MeetingStatus::ready}));
    for (const char* chunk : {"chunk_0", "chunk_1", "chunk_2"}) {
        EXPECT_EQ(world.speechEngine->callsFor(chunk), 1) << chunk << " transcribed once";
    }
}

// Chunks whose transcription finishes out of order leave the live text out of
// order; the notes still get every chunk, the last one included, in time order.
TEST_F(RecordingEngineTest, NotesHoldEveryChunkInTimeOrderWhateverOrderTheyFinished) {
    std::promise<void> releaseFirst;
    world.speechEngine->gates["chunk_0"] = releaseFirst.get_future().share();
    engine().start(QStringLiteral("Out of order"));
    const fs::path folder = engine().currentMeeting()->folderURL;
    world.run(6.0);
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return test::readFile(folder / "transcript.md").find("chunk_1") != std::string::npos; }));
    releaseFirst.set_value();
    ASSERT_TRUE(test::processEventsUntil(
        [&] { return test::readFile(folder / "transcript.md").find("chunk_0") != std::string::npos; }));
    const std::string live = test::readFile(folder / "transcript.md");
    ASSERT_LT(live.find("chunk_1"), live.find("chunk_0")) << "the live text holds the finishing order";
    world.run(1.0);
    engine().stop();
    ASSERT_TRUE(world.waitForFinalizing());

    const auto notes = world.notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].transcript.toStdString(),
              "[00:00] chunk_0 lasting 30 tenths\n\n[00:03] chunk_1 lasting 30 tenths\n\n[00:06] chunk_2 lasting 10 tenths");
}

// The same road with the real on-device engine and a tiny generated model. Its
// random weights are unsure of every word, yet each window keeps what its greedy
// decoding wrote: every chunk is transcribed without error, the notes get that
// text, the meeting ends ready and the audio is kept whole.
TEST_F(RecordingEngineTest, RecordsThroughTheOnDeviceEngineWithATinyModel) {
    murmelo::tools::writeTinyModel(world.dir / "models" / "openai_whisper-tiny");
    std::atomic<int> loads{0};
    world.transcription = std::make_unique<TranscriptionService>(TranscriptionService::Dependencies{
        [&](const std::string& name) {
            ++loads;
            return MurmeloSpeechEngine::loadFolder(world.dir / "models" / name);
        },
        world.defaults.get(), nullptr});
    world.makeEngine();

    engine().start(QStringLiteral("Tiny model"));
    const QUuid id = engine().currentMeeting()->id;
    const fs::path folder = engine().currentMeeting()->folderURL;
    world.run(7.0);
    EXPECT_EQ(engine().chunkURLs().size(), 3u);
    engine().stop();
    ASSERT_TRUE(world.waitForFinalizing());

    EXPECT_EQ(loads.load(), 1) << "one shared engine for every chunk";
    EXPECT_EQ(world.transcription->loadedModel(), WhisperModelType::tiny);
    EXPECT_TRUE(chunkNamesIn(folder).empty());
    EXPECT_NEAR(AudioFileInfo::decode(folder / "audio.m4a").decodedSeconds(), 7.0, joinTolerance(3));
    EXPECT_EQ(world.libraryEntry(id)->status, MeetingStatus::ready);
    const auto notes = world.notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_FALSE(notes[0].transcript.trimmed().isEmpty());
}

TEST_F(RecordingEngineTest, AShortRecordingTakesTheLatePathAndKeepsEditsMadeAfterStop) {
    std::promise<void> release;
    world.speechEngine->gates["chunk_0"] = release.get_future().share();
    engine().start(QStringLiteral("Quick"));
    const QUuid id = engine().currentMeeting()->id;
    const fs::path folder = engine().currentMeeting()->folderURL;
    world.run(1.2);
    engine().stop();

    // The user renames the meeting while it is still being transcribed.
    Meeting renamed = *world.libraryEntry(id);
    renamed.title = QStringLiteral("Renamed after stop");
    world.library->updateMeeting(renamed);
    release.set_value();
    ASSERT_TRUE(world.waitForFinalizing());

    EXPECT_EQ(world.libraryEntry(id)->title, "Renamed after stop");
    EXPECT_EQ(world.libraryEntry(id)->status, MeetingStatus::ready);
    const auto notes = world.notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].transcript, "[00:00] chunk_0 lasting 12 tenths") << "late path: the full transcript";
    // One chunk is moved as it is.
    EXPECT_NEAR(AudioFileInfo::decode(folder / "audio.m4a").decodedSeconds(), 1.2, kOneFrame);
    EXPECT_FALSE(fs::exists(folder / "chunk_0.m4a"));
}

// The engine goes away (the application quits) right after stop: its
// destructor waits for the finalisation, which changes the library on the main
// thread, so that waiting thread must serve those changes.
TEST_F(RecordingEngineTest, DestroyingTheEngineRightAfterStopLetsTheFinalisationEnd) {
    engine().start(QStringLiteral("Last words"));
    const QUuid id = engine().currentMeeting()->id;
    const fs::path folder = engine().currentMeeting()->folderURL;
    world.run(1.2);
    engine().stop();
    world.engine.reset();

    EXPECT_EQ(world.libraryEntry(id)->status, MeetingStatus::ready);
    ASSERT_EQ(world.notes().size(), 1u);
    EXPECT_EQ(world.notes()[0].transcript, "[00:00] chunk_0 lasting 12 tenths");
    EXPECT_NEAR(AudioFileInfo::decode(folder / "audio.m4a").decodedSeconds(), 1.2, kOneFrame);
}

// The application quits while a stopped meeting is being finalised, its last chunk in the
// engine: the quit stops that transcription, and the meeting is not failed for it. It stays
// transcribing with its chunks, and the next launch finalises it whole.
TEST_F(RecordingEngineTest, AQuitDuringFinalisingLeavesTheMeetingToTheNextLaunch) {
    // Decodes until the quit stops it, as the engine does between its steps.
    struct UntilStopped : SpeechEngine {
        std::atomic<bool> started{false};
        std::vector<std::shared_ptr<murmelo::TranscriptionResult>> transcribeFile(const std::string&,
                                                                                  std::stop_token stop) override {
            started = true;
            while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            throw std::system_error(std::make_error_code(std::errc::operation_canceled), "stopped");
        }
    };
    auto stopped = std::make_shared<UntilStopped>();
    world.transcription = std::make_unique<TranscriptionService>(TranscriptionService::Dependencies{
        [stopped](const std::string&) -> std::shared_ptr<SpeechEngine> { return stopped; }, world.defaults.get(),
        nullptr});
    world.makeEngine();
    engine().start(QStringLiteral("Cut by the quit"));
    const QUuid id = engine().currentMeeting()->id;
    const fs::path folder = engine().currentMeeting()->folderURL;
    world.run(1.2);
    engine().stop();
    ASSERT_TRUE(test::processEventsUntil([&] { return stopped->started.load(); }));
    EXPECT_TRUE(world.transcription->endWork(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    ASSERT_TRUE(world.waitForFinalizing());
    world.library->waitForPendingSaves();

    EXPECT_EQ(world.libraryEntry(id)->status, MeetingStatus::transcribing);
    EXPECT_TRUE(world.libraryEntry(id)->failureReason.isEmpty());
    EXPECT_EQ(chunkNamesIn(folder), std::vector<std::string>{"chunk_0.m4a"});
    EXPECT_FALSE(fs::exists(folder / "audio.m4a"));
    EXPECT_TRUE(world.notes().empty());

    // Relaunch with an engine that transcribes.
    world.engine.reset();
    world.transcription = std::make_unique<TranscriptionService>(TranscriptionService::Dependencies{
        [engine = world.speechEngine](const std::string&) -> std::shared_ptr<SpeechEngine> { return engine; },
        world.defaults.get(), nullptr});
    world.library = std::make_unique<MeetingLibrary>(*world.storage);
    world.library->loadMeetings();
    world.makeEngine();
    EXPECT_EQ(engine().recoverInterruptedRecordings(), 1);
    ASSERT_TRUE(world.waitForFinalizing());
    EXPECT_EQ(world.libraryEntry(id)->status, MeetingStatus::ready);
    EXPECT_EQ(test::readFile(folder / "transcript.md"), "[00:00] chunk_0 lasting 12 tenths");
    EXPECT_NEAR(AudioFileInfo::decode(folder / "audio.m4a").decodedSeconds(), 1.2, kOneFrame);
}

TEST_F(RecordingEngineTest, NoTextAnywhereEndsFailedWithTheAudioKept) {
    struct Silent : SpeechEngine {
        std::vector<std::shared_ptr<murmelo::TranscriptionResult>> transcribeFile(const std::string&, std::stop_token) override {
            return {};
        }
    };
    world.transcription = std::make_unique<TranscriptionService>(TranscriptionService::Dependencies{
        [](const std::string&) -> std::shared_ptr<SpeechEngine> { return std::make_shared<Silent>(); },
        world.defaults.get(), nullptr});
    world.makeEngine();
    engine().start(QStringLiteral("Silent"));
    const QUuid id = engine().currentMeeting()->id;
    const fs::path folder = engine().currentMeeting()->folderURL;
    world.run(4.0, 0.0f);
    engine().stop();
    ASSERT_TRUE(world.waitForFinalizing());

    EXPECT_EQ(world.libraryEntry(id)->status, MeetingStatus::failed);
    EXPECT_EQ(world.libraryEntry(id)->failureReason, QStringLiteral("Nothing was recognised in the recording."));
    EXPECT_TRUE(world.notes().empty());
    EXPECT_FALSE(fs::exists(folder / "transcript.md"));
    EXPECT_FALSE(fs::exists(folder / "summary.md"));
    EXPECT_NEAR(AudioFileInfo::decode(folder / "audio.m4a").decodedSeconds(), 4.0, 2 * kOneFrame);
}

TEST_F(RecordingEngineTest, AFailedMergeKeepsTheChunksAndFailsTheMeetingAfterTheNotes) {
    engine().start(QStringLiteral("Clash"));
    const QUuid id = engine().currentMeeting()->id;
    const fs::path folder = engine().currentMeeting()->folderURL;
    world.run(4.0);
    ASSERT_TRUE(test::processEventsUntil([&] { return fs::exists(folder / "transcript.md"); }));
    test::writeFile(folder / "audio.m4a", "an earlier file");
    engine().stop();
    ASSERT_TRUE(world.waitForFinalizing());

    EXPECT_EQ(world.notes().size(), 1u) << "notes ran on the early path";
    EXPECT_EQ(world.libraryEntry(id)->status, MeetingStatus::failed) << "failed is set after the notes' ready";
    EXPECT_EQ(chunkNamesIn(folder), (std::vector<std::string>{"chunk_0.m4a", "chunk_1.m4a"}));
    EXPECT_EQ(test::readFile(folder / "audio.m4a"), "an earlier file");
}

TEST_F(RecordingEngineTest, AFailedTranscriptWriteFailsTheMeetingAndStillMergesTheAudio) {
    engine().start(QStringLiteral("Unwritable"));
    const QUuid id = engine().currentMeeting()->id;
    const fs::path folder = engine().currentMeeting()->folderURL;
    // A folder in the transcript's place that cannot be moved aside either: nothing can replace it.
    fs::create_directory(folder / "transcript.md");
    test::occupyKeptNames(folder / "transcript.md");
    world.run(2.0);
    engine().stop();
    ASSERT_TRUE(world.waitForFinalizing());

    EXPECT_EQ(world.libraryEntry(id)->status, MeetingStatus::failed);
    EXPECT_TRUE(world.notes().empty()) << "no notes from a transcript that was not saved";
    EXPECT_NEAR(AudioFileInfo::decode(folder / "audio.m4a").decodedSeconds(), 2.0, kOneFrame);
}

TEST_F(RecordingEngineTest, WhenTheNextChunkCannotBeOpenedTheRecordingStopsWithAnError) {
    engine().start(QStringLiteral("Blocked"));
    const QUuid id = engine().currentMeeting()->id;
    const fs::path folder = engine().currentMeeting()->folderURL;
    fs::create_directory(folder / "chunk_1.m4a");  // the next chunk's name is taken by a folder
    QSignalSpy failed(world.engine.get(), &RecordingEngine::recordingFailed);
    world.run(6.0);

    EXPECT_EQ(engine().state(), RecordingState::idle);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_FALSE(engine().lastError().isEmpty());
    ASSERT_TRUE(world.libraryEntry(id));
    ASSERT_TRUE(world.waitForFinalizing());
    EXPECT_EQ(world.speechEngine->callsFor("chunk_0"), 1) << "each chunk is transcribed once";
    EXPECT_EQ(test::readFile(folder / "transcript.md"), "[00:00] chunk_0 lasting 30 tenths");
    EXPECT_NEAR(AudioFileInfo::decode(folder / "audio.m4a").decodedSeconds(), 3.0, kOneFrame);
}

// Quitting while recording or paused keeps the title typed and the quick
// notes taken during the recording, and the next launch finalises it.
TEST_F(RecordingEngineTest, ARecordingCutShortByQuittingIsFinalisedAtTheNextLaunch) {
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "recording");
        RecordingWorld quit;
        quit.engine->start(QStringLiteral("Interrupted"));
        RecordingEngine* engine = quit.engine.get();
        const QUuid id = engine->currentMeeting()->id;
        const fs::path folder = engine->currentMeeting()->folderURL;
        engine->addQuickNote(QStringLiteral("remember"));
        quit.run(4.5);
        engine->setPendingTitle(QStringLiteral("Budget talk"));
        if (paused) engine->pause();
        quit.run(1.0);
        engine->prepareForQuit();
        EXPECT_EQ(engine->state(), RecordingState::idle);
        EXPECT_EQ(quit.timers.liveTimers(), 0);
        EXPECT_NEAR(AudioFileInfo::decode(folder / "chunk_1.m4a").decodedSeconds(), paused ? 1.5 : 2.5, kOneFrame)
            << "the open chunk was finished";
        quit.waitForFinalizing();
        ASSERT_TRUE(test::processEventsUntil([&] { return quit.speechEngine->callsFor("chunk_0") == 1; }));

        // Relaunch: a new library and engine over the same folders. The quit's chunk
        // transcription ends with its process (the application's quit ends that work before its
        // exit); here it shares the process, so it is let finish before the relaunch begins.
        quit.engine.reset();
        waitForPool(workerPool());
        quit.library = std::make_unique<MeetingLibrary>(*quit.storage);
        quit.library->loadMeetings();
        ASSERT_EQ(quit.library->meetings().size(), 1);
        EXPECT_EQ(quit.library->meetings()[0].id, id) << "listed again after relaunch";
        EXPECT_EQ(quit.library->meetings()[0].durationSeconds, paused ? 4 : 5);
        quit.makeEngine();
        EXPECT_EQ(quit.engine->recoverInterruptedRecordings(), 1);
        ASSERT_TRUE(quit.waitForFinalizing());
        quit.library->waitForPendingSaves();

        EXPECT_TRUE(chunkNamesIn(folder).empty());
        EXPECT_NEAR(AudioFileInfo::decode(folder / "audio.m4a").decodedSeconds(), paused ? 4.5 : 5.5,
                    joinTolerance(2));
        EXPECT_EQ(test::readFile(folder / "transcript.md"),
                  paused ? "[00:00] chunk_0 lasting 30 tenths\n\n[00:03] chunk_1 lasting 15 tenths"
                         : "[00:00] chunk_0 lasting 30 tenths\n\n[00:03] chunk_1 lasting 25 tenths");
        const auto entry = quit.libraryEntry(id);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->status, MeetingStatus::ready);
        EXPECT_EQ(entry->title, "Budget talk");
        EXPECT_EQ(entry->durationSeconds, paused ? 4 : 5);
        ASSERT_EQ(entry->quickNotes.size(), 1);
        EXPECT_EQ(entry->quickNotes[0].text, "remember");
        EXPECT_EQ(quit.engine->recoverInterruptedRecordings(), 0) << "done once";
    }
}

// A microphone whose sound server stopped answering in the middle of a read:
// pausing, stopping and quitting come back while that read has still not
// returned, the recording keeps what was captured (1.5 s), and a stopped one
// is finalised. The device is closed on its own thread once it answers again.
TEST_F(RecordingEngineTest, StopPauseAndQuitNeverWaitForAMicrophoneThatStoppedAnswering) {
    struct Case {
        const char* name;
        bool quit;  // else stop
    };
    for (const Case c : {Case{"stop", false}, Case{"quit", true}}) {
        SCOPED_TRACE(c.name);
        RecordingWorld frozen;
        frozen.captureClock = &steadySeconds;  // the device's stamps
        auto device = std::make_shared<test::ScriptedCaptureDevice>();
        test::ReleaseAtEnd releaseAtEnd(device);
        device->readsBeforeHanging = 150;  // 10 ms each
        frozen.makeCaptureSource = [device] { return std::make_shared<PortAudioCaptureSource>(device->factory()); };
        RecordingEngine& engine = *frozen.engine;
        engine.start(QStringLiteral("Frozen sound server"));
        const QUuid id = engine.currentMeeting()->id;
        const fs::path folder = engine.currentMeeting()->folderURL;
        ASSERT_TRUE(device->waitUntil([](const auto& s) { return s.hanging == 1; }));
        frozen.timers.advance(1.5);

        const auto before = std::chrono::steady_clock::now();
        engine.pause();
        if (c.quit) {
            engine.prepareForQuit();
        } else {
            engine.stop();
        }
        const auto took = std::chrono::steady_clock::now() - before;
        RecordProperty(std::string(c.name) + "_ms",
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        EXPECT_EQ(device->state().hanging, 1) << "returned while the read is still blocked";
        EXPECT_EQ(device->state().closes, 0);
        EXPECT_EQ(engine.state(), RecordingState::idle);

        if (c.quit) {
            EXPECT_NEAR(AudioFileInfo::decode(folder / "chunk_0.m4a").decodedSeconds(), 1.5, kOneFrame)
                << "the open chunk was finished";
        } else {
            ASSERT_TRUE(frozen.waitForFinalizing());
            frozen.library->waitForPendingSaves();
            const auto entry = frozen.libraryEntry(id);
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->status, MeetingStatus::ready);
            EXPECT_NEAR(AudioFileInfo::decode(folder / "audio.m4a").decodedSeconds(), 1.5, kOneFrame);
            EXPECT_EQ(test::readFile(folder / "transcript.md"), "[00:00] chunk_0 lasting 15 tenths");
        }
        device->release();
        EXPECT_TRUE(device->waitUntil([](const auto& s) { return s.closes == 1; }));
        EXPECT_NE(device->state().closedOn, std::this_thread::get_id());
    }
}

// A quit waits for the sound still on its way through the sound system (the input's latency,
// here 0.5 s) only so long: from a microphone that stopped answering none comes, and the quit
// says how much sound it saved the recording without.
TEST_F(RecordingEngineTest, AQuitSaysWhatSoundItDidNotWaitFor) {
    auto device = std::make_shared<test::ScriptedCaptureDevice>();
    test::ReleaseAtEnd releaseAtEnd(device);
    device->readsBeforeHanging = 150;
    device->latency = 0.5;
    world.makeCaptureSource = [device] { return std::make_shared<PortAudioCaptureSource>(device->factory()); };
    engine().start(QStringLiteral("Slow sound server"));
    ASSERT_TRUE(device->waitUntil([](const auto& s) { return s.hanging == 1; }));
    world.timers.advance(1.5);
    testing::internal::CaptureStdout();
    engine().prepareForQuit();
    const std::string logged = testing::internal::GetCapturedStdout();
    EXPECT_NE(logged.find(std::string("[Recording] ") + RecordingEngine::kQuitLeftOutPrefix + "0.50" +
                          RecordingEngine::kQuitLeftOutSuffix),
              std::string::npos)
        << logged;
}

// The wait for that sound is part of the quit's one bound: a quit whose deadline has passed by the
// time it comes to the recording (a busy machine held its event loop up) does not wait for the
// sound at all, where it would otherwise wait its whole limit for a microphone that stopped
// answering; it still says what it left out.
TEST_F(RecordingEngineTest, TheWaitForTheSoundOnItsWayEndsByTheQuitsDeadline) {
    auto device = std::make_shared<test::ScriptedCaptureDevice>();
    test::ReleaseAtEnd releaseAtEnd(device);
    device->readsBeforeHanging = 150;
    device->latency = 2.5;  // waited for up to kQuitDrainLimit
    world.makeCaptureSource = [device] { return std::make_shared<PortAudioCaptureSource>(device->factory()); };
    engine().start(QStringLiteral("Slow sound server"));
    ASSERT_TRUE(device->waitUntil([](const auto& s) { return s.hanging == 1; }));
    world.timers.advance(1.5);
    testing::internal::CaptureStdout();
    const auto before = std::chrono::steady_clock::now();
    engine().prepareForQuit(before);
    const auto took = std::chrono::steady_clock::now() - before;
    const std::string logged = testing::internal::GetCapturedStdout();
    RecordProperty("quit_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, std::chrono::duration<double>(RecordingEngine::kQuitDrainLimit)) << "waited past the deadline";
    EXPECT_NE(logged.find(std::string("[Recording] ") + RecordingEngine::kQuitLeftOutPrefix + "2.50"), std::string::npos)
        << logged;
    EXPECT_EQ(engine().state(), RecordingState::idle);
}

// A block that arrives just as the next chunk's recorder takes over lands in
// one of the two files.
TEST_F(RecordingEngineTest, NoAudioIsLostAtAChunkSeam) {
    class BlockAtEverySinkChange : public ManualCaptureSource {
    public:
        void setSink(const void* owner, Sink sink) override {
            if (isRunning()) taken.push_back(feed(std::vector<float>(4800, 0.25f)));
            ManualCaptureSource::setSink(owner, std::move(sink));
        }
        std::vector<bool> taken;
    };
    auto microphone = std::make_shared<BlockAtEverySinkChange>();
    world.microphone = microphone;
    engine().start(QStringLiteral("Seams"));
    const fs::path folder = engine().currentMeeting()->folderURL;
    world.run(9.5);
    engine().stop();
    ASSERT_TRUE(world.waitForFinalizing());

    // The first recorder is in place before the microphone starts, so only the three seams
    // see a sink change while it runs, and none of their blocks is lost.
    EXPECT_EQ(microphone->taken, (std::vector<bool>{true, true, true}));
    // Each seam's 0.1 s block went to the chunk closing there.
    EXPECT_EQ(test::readFile(folder / "transcript.md"),
              "[00:00] chunk_0 lasting 31 tenths\n\n[00:03] chunk_1 lasting 31 tenths\n\n"
              "[00:06] chunk_2 lasting 31 tenths\n\n[00:09] chunk_3 lasting 5 tenths");
}

TEST_F(RecordingEngineTest, AMicrophoneLostMidRecordingEndsTheRecordingWithItsReason) {
    engine().start(QStringLiteral("Unplugged"));
    const QUuid id = engine().currentMeeting()->id;
    const fs::path folder = engine().currentMeeting()->folderURL;
    QSignalSpy failed(world.engine.get(), &RecordingEngine::recordingFailed);
    world.run(4.0);
    world.microphone->failWhileRunning("The microphone was unplugged.");
    ASSERT_TRUE(test::processEventsUntil([&] { return engine().state() == RecordingState::idle; }));

    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), "The microphone was unplugged.");
    EXPECT_EQ(engine().lastError(), "The microphone was unplugged.");
    EXPECT_EQ(world.timers.liveTimers(), 0) << "no empty chunks are written after the loss";
    ASSERT_TRUE(world.libraryEntry(id)) << "handed over as a stop would";
    ASSERT_TRUE(world.waitForFinalizing());
    EXPECT_NEAR(AudioFileInfo::decode(folder / "audio.m4a").decodedSeconds(), 4.0, joinTolerance(2));
    EXPECT_EQ(test::readFile(folder / "transcript.md"),
              "[00:00] chunk_0 lasting 30 tenths\n\n[00:03] chunk_1 lasting 10 tenths");
}

// Marks are stamped with the meeting's elapsed time, the paused stretches left
// out, not with the audio written so far: a microphone that delivers nothing
// for a while (a source that holds the sound back meanwhile) moves them no
// earlier, and a pause holds them where it began.
TEST_F(RecordingEngineTest, QuickNotesAndBookmarksCarryTheMeetingsElapsedTime) {
    engine().start(QStringLiteral("Stalled"));
    world.run(4.0);
    world.timers.advance(2.0);  // the microphone stalls while the clock runs on
    world.run(1.5);
    engine().addQuickNote(QStringLiteral("decision"));
    engine().addBookmark(QString());
    EXPECT_EQ(engine().duration(), 7.5);
    EXPECT_EQ(engine().currentMeeting()->quickNotes[0].timestampSeconds, 7);
    EXPECT_EQ(engine().currentMeeting()->bookmarks[0].timestampSeconds, 7);

    world.run(1.75);  // 9.25 s
    engine().pause();
    world.run(20.0);
    engine().addBookmark(QStringLiteral("while paused"));
    EXPECT_DOUBLE_EQ(engine().elapsedSeconds(), 9.25);
    engine().resume();
    world.run(3.0);
    engine().addQuickNote(QStringLiteral("after the pause"));
    EXPECT_DOUBLE_EQ(engine().elapsedSeconds(), 12.25);
    ASSERT_EQ(engine().currentMeeting()->bookmarks.size(), 2);
    EXPECT_EQ(engine().currentMeeting()->bookmarks[1].timestampSeconds, 9);
    ASSERT_EQ(engine().currentMeeting()->quickNotes.size(), 2);
    EXPECT_EQ(engine().currentMeeting()->quickNotes[1].timestampSeconds, 12);
}

// A main loop held up (a busy machine, a long task on the main thread) runs
// the duration timer's missed ticks as one late tick, or not at all before a
// pause, a stop or a quit. The clock still counts every whole half second the
// microphone recorded, so the stored length is the audio's; the monitor only
// ever shows multiples of 0.5 and a pause of any length adds nothing.
TEST_F(RecordingEngineTest, TheStoredDurationIsTheLengthOfTheAudioWhenTheMainLoopIsHeldUp) {
    enum class End { stop, quit };
    struct Case {
        const char* name;
        std::function<void(RecordingWorld&)> script;
        End end;
        double duration;  // the engine's, right before the end
        std::int64_t stored;
        double audio;
    };
    const Case cases[] = {
        {"one tick 2.2 s late", [](RecordingWorld& w) { w.run(1.0); w.hold(2.2); w.run(0.8); }, End::stop, 3.5, 4, 4.0},
        {"stopped before the late tick runs", [](RecordingWorld& w) { w.run(1.0); w.hold(2.0); }, End::stop, 1.0, 3, 3.0},
        {"quit before the late tick runs", [](RecordingWorld& w) { w.run(1.0); w.hold(2.0); }, End::quit, 1.0, 3, 3.0},
        {"held again and again",
         [](RecordingWorld& w) {
             for (int i = 0; i < 10; ++i) {
                 w.run(0.3);
                 w.hold(0.9);
             }
         },
         End::stop, 10.5, 12, 12.0},
        {"paused before the late tick runs",
         [](RecordingWorld& w) {
             w.run(1.0);
             w.hold(2.0);
             w.engine->pause();
             EXPECT_EQ(w.durationMonitor.seconds(), 3.0) << "the ticks recorded before the pause";
             w.run(5.0);
             w.engine->resume();
             w.run(1.0);
         },
         End::stop, 4.0, 4, 4.0},
        {"a long pause, held up too",
         [](RecordingWorld& w) {
             w.run(1.25);
             w.engine->pause();  // the quarter of a tick running is not counted
             w.run(10.0);
             w.hold(30.0);
             w.run(0.25);
             w.engine->resume();
             w.run(1.0);
         },
         End::stop, 2.0, 2, 2.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWorld world;
        std::vector<double> shown;
        QObject::connect(&world.durationMonitor, &DurationMonitor::secondsChanged,
                         [&](double seconds) { shown.push_back(seconds); });
        world.engine->start(QStringLiteral("Held up"));
        const QUuid id = world.engine->currentMeeting()->id;
        const fs::path folder = world.engine->currentMeeting()->folderURL;
        c.script(world);
        EXPECT_EQ(world.engine->duration(), c.duration);

        std::optional<Meeting> ended;
        double audio = 0.0;
        if (c.end == End::stop) {
            world.engine->stop();
            ASSERT_EQ(world.recordedReports.size(), 1u);
            EXPECT_EQ(world.recordedReports[0].first, c.stored);
            ended = world.libraryEntry(id);
            ASSERT_TRUE(world.waitForFinalizing());
            audio = AudioFileInfo::decode(folder / "audio.m4a").decodedSeconds();
        } else {
            world.engine->prepareForQuit();
            ended = world.library->loadMeeting(folder);
            for (const std::string& chunk : chunkNamesIn(folder)) audio += AudioFileInfo::decode(folder / chunk).decodedSeconds();
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->durationSeconds, c.stored);
        EXPECT_NEAR(audio, c.audio, joinTolerance(int(c.audio / RecordingEngine::kChunkInterval) + 1));
        EXPECT_LE(std::fabs(double(ended->durationSeconds) - audio), 1.0) << "as long as the audio";

        ASSERT_FALSE(shown.empty());
        if (c.end == End::stop) {
            EXPECT_EQ(shown.back(), 0.0) << "back to 0 at stop";
            shown.pop_back();
        }
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(std::fmod(shown[i], 0.5), 0.0) << shown[i];
            EXPECT_GT(shown[i], 0.0);
            if (i > 0) {
                EXPECT_GE(shown[i], shown[i - 1]);
            }
        }
    }
}

// The application's timers on a main loop held up for 1.5 s: the QTimer runs
// one late tick for the three it missed, and that tick counts every whole
// half second the clock passed since the recording started.
TEST_F(RecordingEngineTest, TheMainLoopsLateTickCountsTheTicksItMissed) {
    world.scheduler = &MainLoopTimerScheduler::shared();
    world.makeEngine();
    std::vector<double> shown;
    QObject::connect(&world.durationMonitor, &DurationMonitor::secondsChanged,
                     [&](double seconds) { shown.push_back(seconds); });
    engine().start(QStringLiteral("Held up"));
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the main loop is held
    const std::chrono::duration<double> held = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(test::processEventsUntil([&] { return !shown.empty(); }, std::chrono::seconds(60)));
    EXPECT_GT(shown.front(), held.count() - RecordingEngine::kDurationTick);
    EXPECT_EQ(std::fmod(shown.front(), RecordingEngine::kDurationTick), 0.0) << shown.front();
}

// The microphone is opened in the background; one that cannot be opened
// ends the recording before it captured anything, leaving no meeting behind.
TEST_F(RecordingEngineTest, AMicrophoneThatNeverDeliversLeavesNoMeeting) {
    engine().start(QStringLiteral("Never heard"));
    const fs::path folder = engine().currentMeeting()->folderURL;
    QSignalSpy failed(world.engine.get(), &RecordingEngine::recordingFailed);
    world.microphone->failWhileRunning("Could not start recording from the microphone: access was denied.");
    ASSERT_TRUE(test::processEventsUntil([&] { return engine().state() == RecordingState::idle; }));

    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), "Could not start recording from the microphone: access was denied.");
    EXPECT_FALSE(engine().currentMeeting());
    EXPECT_EQ(world.timers.liveTimers(), 0);
    EXPECT_TRUE(world.library->meetings().isEmpty());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(engine().isFinalizing());
}

// A minute of silence with clicks at known times, some right at chunk seams,
// recorded in 3 s chunks: the merged file is as long as what was fed (within
// one AAC frame) and every click plays when it was made (within 10 ms).
TEST_F(RecordingEngineTest, TheMergedAudioKeepsTimeWithTheMicrophone) {
    constexpr int kRate = 48000;
    constexpr int kSeconds = 60;
    std::vector<std::int64_t> clicks;
    for (double t = 0.25; t < kSeconds - 0.5; t += 1.37) clicks.push_back(std::llround(t * kRate));
    for (int seam = 3; seam < kSeconds; seam += 9) clicks.push_back(std::int64_t(seam) * kRate - 24);
    std::sort(clicks.begin(), clicks.end());
    std::vector<float> source(std::size_t(kSeconds) * kRate, 0.0f);
    for (const std::int64_t at : clicks) {
        for (int i = 0; i < 48; ++i) source[std::size_t(at + i)] = i < 24 ? 0.9f : -0.9f;
    }

    engine().start(QStringLiteral("Clicks"));
    const fs::path folder = engine().currentMeeting()->folderURL;
    for (std::size_t step = 0; step < source.size() / 480; ++step) {
        world.microphone->feed(source.data() + step * 480, 480);
        world.timers.advance(0.01);
    }
    engine().stop();
    ASSERT_TRUE(world.waitForFinalizing());

    const std::vector<float> played = samplesOf(folder / "audio.m4a");
    EXPECT_NEAR(double(played.size()), double(source.size()), 1024.0);
    for (const std::int64_t at : clicks) {
        SCOPED_TRACE(double(at) / kRate);
        // The click's onset: the first loud sample within 50 ms either side.
        std::optional<std::int64_t> onset;
        for (std::int64_t i = std::max<std::int64_t>(0, at - 2400);
             i < std::min<std::int64_t>(std::int64_t(played.size()), at + 2400); ++i) {
            if (std::fabs(played[std::size_t(i)]) > 0.3f) {
                onset = i;
                break;
            }
        }
        ASSERT_TRUE(onset) << "click missing";
        EXPECT_NEAR(double(*onset - at) / kRate, 0.0, 0.010);
    }
}

using CountingSource = test::CountingCaptureSource;

// Keeps every core busy with spinning threads while it lives.
class BusyCores {
public:
    explicit BusyCores(unsigned perCore) {
        const unsigned count = std::max(1u, std::thread::hardware_concurrency()) * perCore;
        for (unsigned i = 0; i < count; ++i) {
            workers_.emplace_back([this] {
                std::uint64_t x = 1;
                while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1;
                sink_ += x;
            });
        }
    }
    ~BusyCores() {
        stop_ = true;
        for (std::thread& worker : workers_) worker.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sink_{0};
    std::vector<std::thread> workers_;
};

// Stops this whole process now and then for a while, as a busy machine
// does to a program it does not run (the sound server keeps the samples
// meanwhile): a child process sends SIGSTOP, waits `hold`, sends SIGCONT, and
// does so `times` times, `every` apart. Waits for the child when it goes.
class ProcessHolds {
public:
    // Holds this process.
    ProcessHolds(int times, std::chrono::milliseconds every, std::chrono::milliseconds hold)
        : ProcessHolds(::getpid(), times, every, hold) {}
    ProcessHolds(pid_t target, int times, std::chrono::milliseconds every, std::chrono::milliseconds hold) {
        child_ = ::fork();
        if (child_ != 0) return;
        // Only async-signal-safe calls in the child of a threaded process.
        const auto pause = [](std::chrono::milliseconds length) {
            timespec left{time_t(length.count() / 1000), long(length.count() % 1000) * 1000000L};
            while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
            }
        };
        for (int i = 0; i < times; ++i) {
            pause(every);
            ::kill(target, SIGSTOP);
            pause(hold);
            ::kill(target, SIGCONT);
        }
        ::_exit(0);
    }
    ~ProcessHolds() {
        if (child_ > 0) ::waitpid(child_, nullptr, 0);
    }
    ProcessHolds(const ProcessHolds&) = delete;
    ProcessHolds& operator=(const ProcessHolds&) = delete;

private:
    pid_t child_ = -1;
};

// Records 15 s (five chunks) through PortAudio from a loopback sound server
// playing clicks every 0.75 s in real time, with `disturb`'s result alive
// from the microphone's first samples on; the chunk timer follows the samples
// delivered. The merged file is as long as what was delivered and the clicks
// keep their distances (within 10 ms). Where the capture began in the signal
// is not known, so the clicks are checked against each other.
// How the loopback's microphone gets its clicks.
enum class ClickFeed {
    // A device on the server's clock, its clicks written ahead: they come in
    // real time whatever this process's pace.
    aheadOfTheDevice,
    // A pipe source written in real time by this process, which the server
    // takes as it comes: once the microphone delivers, a server stopped for a
    // while finds what was written meanwhile waiting. A writer held up (a
    // sanitizer's slowdown on a busy machine) writes what it owes in a burst,
    // which no microphone delivers.
    inRealTime,
};

void expectLoopbackClicksKeepTime(RecordingWorld& world,
                                  const std::function<std::shared_ptr<void>(const test::PulseLoopback&)>& disturb,
                                  ClickFeed feed = ClickFeed::aheadOfTheDevice) {
    constexpr std::int64_t kEvery = 36000;
    const bool realTime = feed == ClickFeed::inRealTime;
    test::PulseLoopback loopback([](std::int64_t n) { return n % kEvery < 24 ? 0.9f : n % kEvery < 48 ? -0.9f : 0.0f; },
                                 realTime);
    if (!realTime) loopback.feedTheMicrophoneAhead();
    TANDRO_START_LOOPBACK(loopback);
    auto counting = std::make_shared<CountingSource>(std::make_shared<PortAudioCaptureSource>());
    world.makeCaptureSource = [counting] { return counting; };
    QSignalSpy failed(world.engine.get(), &RecordingEngine::recordingFailed);

    world.engine->start(QStringLiteral("Loopback clicks"));
    const fs::path folder = world.engine->currentMeeting()->folderURL;
    // The disturbance meets a microphone that delivers (opening it takes seconds on a busy machine).
    ASSERT_TRUE(test::processEventsUntil([&] { return counting->delivered > 0 || failed.count() > 0; },
                                         std::chrono::seconds(30)));
    if (realTime) loopback.keepWhatAStoppedServerMisses();
    {
        const std::shared_ptr<void> disturbance = disturb ? disturb(loopback) : nullptr;
        for (std::int64_t clock = 480; clock <= 15 * 48000; clock += 480) {
            ASSERT_TRUE(test::processEventsUntil([&] { return counting->delivered >= clock || failed.count() > 0; },
                                                 std::chrono::seconds(30)));
            ASSERT_EQ(failed.count(), 0) << failed.at(0).at(0).toString().toStdString();
            world.timers.advance(0.01);
        }
    }
    world.engine->stop();
    ASSERT_TRUE(world.waitForFinalizing());

    const std::vector<float> played = samplesOf(folder / "audio.m4a");
    EXPECT_NEAR(double(played.size()), double(counting->delivered.load()), 1024.0);
    std::vector<std::int64_t> onsets;
    std::int64_t quietSince = 0;
    for (std::int64_t i = 0; i < std::int64_t(played.size()); ++i) {
        if (std::fabs(played[std::size_t(i)]) <= 0.3f) continue;
        if (i - quietSince >= 4800) onsets.push_back(i);
        quietSince = i;
    }
    ASSERT_GE(onsets.size(), std::size_t(played.size() / kEvery) - 1);
    for (std::size_t k = 1; k < onsets.size(); ++k) {
        EXPECT_NEAR(double(onsets[k] - onsets[0]) / 48000.0, double(k) * 0.75, 0.010) << "click " << k;
    }
}

TEST_F(RecordingEngineTest, TheMergedAudioKeepsTimeThroughThePortAudioMicrophone) {
    expectLoopbackClicksKeepTime(world, nullptr);
}

// The same on a machine too busy to run the recording in time: every core
// spins twice over, and the whole process is stopped for 0.3 s three times
// while the sound server keeps the samples. The audio came late, none was
// lost: no silence is added and the clicks keep their distances.
TEST_F(RecordingEngineTest, TheMergedAudioKeepsTimeThroughThePortAudioMicrophoneOnABusyMachine) {
    expectLoopbackClicksKeepTime(world, [](const test::PulseLoopback&) {
        struct Busy {
            BusyCores cores{2};
            ProcessHolds holds{3, std::chrono::milliseconds(3000), std::chrono::milliseconds(300)};
        };
        return std::make_shared<Busy>();
    });
}

// The sound server itself stops for 3 s, then for 8 s, and then delivers what
// the microphone gave it meanwhile: late, not lost, so no silence is added.
TEST_F(RecordingEngineTest, TheMergedAudioKeepsTimeWhenTheSoundServerStopsAndThenDelivers) {
    expectLoopbackClicksKeepTime(world, [](const test::PulseLoopback& loopback) {
        struct Holds {
            ProcessHolds first, second;
        };
        using std::chrono::milliseconds;
        return std::shared_ptr<Holds>(new Holds{{loopback.serverProcess(), 1, milliseconds(2000), milliseconds(3000)},
                                                {loopback.serverProcess(), 1, milliseconds(7000), milliseconds(8000)}});
    }, ClickFeed::inRealTime);
}

// A recording cut off by a crash is taken up at the next launch from the chunks it left. A chunk
// holding audio in another form than the recorder writes (16-bit PCM at 44.1 kHz) is converted
// and merged at its place; one whose audio cannot be decoded at all is kept aside under its own
// name and named on the meeting, never deleted; and the meeting's length is that of its audio,
// whatever was stored before.
TEST_F(RecordingEngineTest, ACrashedRecordingRecoversEveryDecodableChunkAndKeepsTheRestAside) {
    engine().start(QStringLiteral("Crashed"));
    const QUuid id = engine().currentMeeting()->id;
    const fs::path folder = engine().currentMeeting()->folderURL;
    world.run(3.0);
    ASSERT_TRUE(test::processEventsUntil([&] { return fs::exists(folder / "transcript.md"); }));
    // The process dies: the open chunk never gets its index written. The dead
    // engine is only put aside (and cleaned up after the checks).
    std::unique_ptr<RecordingEngine> crashed = std::move(world.engine);
    test::writeEncodedAudio(folder / "chunk_1.m4a", {"wav", AV_CODEC_ID_PCM_S16LE, 44100, tonePlanes(2.0, 1000.0, 44100)});
    const std::string unreadable(2048, '\x01');
    test::writeFile(folder / "chunk_2.m4a", unreadable);
    std::optional<Meeting> stored = world.library->loadMeeting(folder);
    ASSERT_TRUE(stored);
    stored->durationSeconds = 9;  // more than the audio there is
    world.storage->writeMetadata(*stored);

    world.library = std::make_unique<MeetingLibrary>(*world.storage);
    world.library->loadMeetings();
    ASSERT_EQ(world.library->meetings().size(), 1);
    world.makeEngine();
    EXPECT_EQ(engine().recoverInterruptedRecordings(), 1);
    ASSERT_TRUE(world.waitForFinalizing());
    world.library->waitForPendingSaves();

    const std::vector<float> audio = samplesOf(folder / "audio.m4a");
    EXPECT_NEAR(double(audio.size()) / 48000.0, 5.0, kOneFrame) << "both readable chunks";
    EXPECT_GT(test::amplitudeAt(audio, std::size_t(2.9 * 48000), 960, 440.0), 0.3) << "the recording before the seam";
    EXPECT_GT(test::amplitudeAt(audio, std::size_t(3.05 * 48000), 960, 1000.0), 0.3) << "the converted chunk after it";
    EXPECT_GT(test::amplitudeAt(audio, std::size_t(4.9 * 48000), 960, 1000.0), 0.3) << "to its end";
    EXPECT_EQ(test::readFile(folder / "transcript.md"),
              "[00:00] chunk_0 lasting 30 tenths\n\n[00:03] chunk_1 lasting 20 tenths");

    EXPECT_EQ(chunkNamesIn(folder), std::vector<std::string>{"chunk_2.m4a.unreadable"});
    EXPECT_EQ(test::readFile(folder / "chunk_2.m4a.unreadable"), unreadable);
    const std::optional<Meeting> entry = world.libraryEntry(id);
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->status, MeetingStatus::failed);
    EXPECT_EQ(entry->durationSeconds, 5) << "the length of the audio found";
    EXPECT_TRUE(entry->fileProblem.contains(QStringLiteral("chunk_2.m4a could not be read (")) &&
                entry->fileProblem.contains(QStringLiteral("kept as chunk_2.m4a.unreadable")))
        << entry->fileProblem.toStdString();

    // The next launch still names the kept chunk; the length stays that of the audio.
    MeetingLibrary relaunched(*world.storage);
    relaunched.loadMeetings();
    ASSERT_EQ(relaunched.meetings().size(), 1);
    EXPECT_EQ(relaunched.meetings().front().fileProblem.toStdString(),
              "Part of the recording is missing from audio.m4a: chunk_2.m4a could not be read. The file is kept as "
              "chunk_2.m4a.unreadable.");
    EXPECT_EQ(relaunched.meetings().front().durationSeconds, 5);
    crashed.reset();
}

// Stop's merge records in the meeting's metadata which chunks the audio file
// holds, on disk before the first chunk is removed, and forgets them once they
// are gone. A kill during the removal leaves some of them beside the audio
// file: the next launch removes exactly those the record names while the audio
// file is the one they went into (known by its size and its fingerprint, or by
// its size alone in an older version's record); a chunk the record does not
// name and the user's own files stay, and so do the chunks beside another file
// in the audio file's place, even one of the same size.
TEST_F(RecordingEngineTest, ChunksAKillLeftAfterTheirMergeAreRemovedAtTheNextLaunch) {
    test::RecordedFileOperations files(world.dir.path());
    world.files = &files;
    world.makeEngine();
    engine().start(QStringLiteral("Cut off"));
    const QUuid id = engine().currentMeeting()->id;
    const fs::path folder = engine().currentMeeting()->folderURL;
    files.setBase(folder);
    // What a kill right at the first removal would leave: the folder as it is then.
    const fs::path killed = world.dir / "killed";
    std::string recordAtFirstRemoval;
    files.before = [&](const std::string& line) {
        if (line.rfind("remove chunk_", 0) != 0 || !recordAtFirstRemoval.empty()) return;
        recordAtFirstRemoval = test::readFile(folder / "metadata.json");
        fs::create_directory(killed);
        for (const auto& entry : fs::directory_iterator(folder)) {
            // Temporary files of writes under way are not the user's.
            if (entry.path().filename().string().front() == '.') continue;
            std::error_code ignored;
            fs::copy_file(entry.path(), killed / entry.path().filename(), ignored);
        }
    };
    world.run(7.0);
    engine().stop();
    ASSERT_TRUE(world.waitForFinalizing());
    world.library->waitForPendingSaves();
    files.before = nullptr;

    const std::vector<std::string> calls = files.lines();
    // The first `line` from `from` on (the closed chunks' flushes come before the merge's).
    const auto at = [&](const std::string& line, std::ptrdiff_t from = 0) {
        return std::find(calls.begin() + from, calls.end(), line) - calls.begin();
    };
    const auto firstRemoval = std::find_if(calls.begin(), calls.end(), [](const std::string& line) {
                                  return line.rfind("remove chunk_", 0) == 0;
                              }) - calls.begin();
    const std::ptrdiff_t named = at("link .audio.m4a.merging audio.m4a");
    EXPECT_LT(at("flushFile .audio.m4a.merging"), named);
    EXPECT_LT(at("flushFolder .", named), firstRemoval);
    ASSERT_LT(firstRemoval, std::ptrdiff_t(calls.size()));
    const std::int64_t audioBytes = std::int64_t(fs::file_size(folder / "audio.m4a"));
    const nlohmann::json record = nlohmann::json::parse(recordAtFirstRemoval);
    EXPECT_EQ(record.value("mergedChunks", nlohmann::json()),
              nlohmann::json({"chunk_0.m4a", "chunk_1.m4a", "chunk_2.m4a"}))
        << "on disk before the first removal";
    EXPECT_EQ(record.value("mergedAudioBytes", std::int64_t(0)), audioBytes);
    EXPECT_EQ(record.value("mergedAudioFingerprint", std::string()), fileFingerprint(folder / "audio.m4a").value_or("?"));
    EXPECT_TRUE(chunkNamesIn(folder).empty());
    const nlohmann::json done = nlohmann::json::parse(test::readFile(folder / "metadata.json"));
    EXPECT_FALSE(done.contains("mergedChunks")) << "forgotten once the chunks are gone";
    EXPECT_FALSE(done.contains("mergedAudioBytes"));
    EXPECT_FALSE(done.contains("mergedAudioFingerprint"));

    // The kill's folder, with the first chunk gone, a chunk the merge never saw and the user's notes.
    fs::remove(killed / "chunk_0.m4a");
    test::writeFile(killed / "chunk_3.m4a", test::readFile(killed / "chunk_1.m4a"));
    test::writeFile(killed / "my notes.txt", "bring the slides");
    const std::string audio = test::readFile(folder / "audio.m4a");
    std::string sameSize = audio;
    sameSize[sameSize.size() / 2] = char(sameSize[sameSize.size() / 2] ^ 0x5a);
    struct Case {
        const char* name;
        std::string audio;  // what "audio.m4a" holds at the launch
        bool olderRecord;   // the record knows the file by its size alone
        std::vector<std::string> chunksLeft;
    };
    const std::vector<std::string> allLeft = {"chunk_1.m4a", "chunk_2.m4a", "chunk_3.m4a"};
    const std::vector<Case> cases = {
        {"the merged audio", audio, false, {"chunk_3.m4a"}},
        {"another file in its place", audio.substr(0, audio.size() / 2), false, allLeft},
        {"a file of the user's of the same size in its place", sameSize, false, allLeft},
        {"the merged audio, in an older version's record", audio, true, {"chunk_3.m4a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.engine.reset();
        waitForPool(workerPool());
        world.library->waitForPendingSaves();
        fs::remove_all(folder);
        fs::copy(killed, folder, fs::copy_options::recursive);
        test::writeFile(folder / "audio.m4a", c.audio);
        if (c.olderRecord) {
            nlohmann::json older = nlohmann::json::parse(test::readFile(folder / "metadata.json"));
            older.erase("mergedAudioFingerprint");
            test::writeFile(folder / "metadata.json", older.dump(2));
        }
        world.library = std::make_unique<MeetingLibrary>(*world.storage);
        world.library->loadMeetings();
        world.makeEngine();
        EXPECT_EQ(engine().recoverInterruptedRecordings(), 0) << "a folder with its audio file is no interrupted recording";
        ASSERT_TRUE(world.waitForFinalizing());
        world.library->waitForPendingSaves();

        EXPECT_EQ(chunkNamesIn(folder), c.chunksLeft);
        EXPECT_EQ(test::readFile(folder / "my notes.txt"), "bring the slides");
        EXPECT_EQ(test::readFile(folder / "audio.m4a"), c.audio);
        const std::optional<Meeting> entry = world.libraryEntry(id);
        ASSERT_TRUE(entry);
        const bool removed = c.chunksLeft.size() == 1;
        EXPECT_EQ(entry->mergedChunks.isEmpty(), removed);
        EXPECT_EQ(nlohmann::json::parse(test::readFile(folder / "metadata.json")).contains("mergedChunks"), !removed)
            << "the record goes with the chunks it names";
    }
}

// Each chunk is flushed to disk as it closes, with the folder that names it
// (the first one also with the storage root, which names the meeting's new
// folder), so a power cut loses at most the chunk being written; the last one
// when the recording stops. The disk is not waited for on the main thread: a
// flush held up holds neither the chunks that follow nor the recording.
TEST_F(RecordingEngineTest, EachClosedChunkIsFlushedToDiskWithoutHoldingTheRecording) {
    test::RecordedFileOperations files(world.dir.path());
    world.files = &files;
    world.makeEngine();
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> flushedOnMain{false};
    const std::thread::id main = std::this_thread::get_id();
    files.before = [&, released](const std::string& line) {
        if (line.rfind("flushFile chunk_", 0) == 0 && std::this_thread::get_id() == main) flushedOnMain = true;
        if (line == "flushFile chunk_0.m4a") released.wait_for(test::scaledWait(std::chrono::seconds(30)));
    };
    engine().start(QStringLiteral("Power cut"));
    const fs::path folder = engine().currentMeeting()->folderURL;
    files.setBase(folder);
    world.run(9.5);
    EXPECT_EQ(chunkNamesIn(folder), (std::vector<std::string>{"chunk_0.m4a", "chunk_1.m4a", "chunk_2.m4a", "chunk_3.m4a"}))
        << "the recording went on while the first chunk's flush was held";
    release.set_value();
    const std::vector<std::string> closed = {"flushFile chunk_0.m4a", "flushFolder .", "flushFolder ..",
                                             "flushFile chunk_1.m4a", "flushFolder .",
                                             "flushFile chunk_2.m4a", "flushFolder ."};
    ASSERT_TRUE(test::processEventsUntil([&] { return files.lines().size() >= closed.size(); },
                                         test::scaledWait(std::chrono::seconds(30))));
    EXPECT_EQ(files.lines(), closed);

    engine().stop();
    ASSERT_TRUE(world.waitForFinalizing());
    const std::vector<std::string> calls = files.lines();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "flushFile chunk_3.m4a"), calls.end()) << "the chunk Stop closed";
    EXPECT_FALSE(flushedOnMain);
    world.engine.reset();  // no flush left to use `files`
}

// The chunk a quit closes is on disk before the quit goes on to end the
// process: it is what the next launch recovers the meeting from.
TEST_F(RecordingEngineTest, TheChunkAQuitClosesIsFlushedBeforeTheQuitReturns) {
    test::RecordedFileOperations files(world.dir.path());
    world.files = &files;
    world.makeEngine();
    engine().start(QStringLiteral("Quit"));
    files.setBase(engine().currentMeeting()->folderURL);
    world.run(1.0);
    engine().prepareForQuit();
    EXPECT_EQ(files.lines(), (std::vector<std::string>{"flushFile chunk_0.m4a", "flushFolder .", "flushFolder .."}));
    world.engine.reset();
}

// A power cut soon after a merge may keep its temporary name beside the merged
// audio file (the same file under a second name): the next launch removes it,
// the audio file untouched. A cut during the merge leaves a part-written
// temporary file and the chunks: the launch's recovery merges them anew in
// its place.
TEST_F(RecordingEngineTest, WhatAPowerCutKeptOfAMergeGoesAtTheNextLaunch) {
    struct Case {
        const char* name;
        bool merged;  // the merge had finished when the power went
    };
    for (const Case c : {Case{"after the merge", true}, Case{"during the merge", false}}) {
        SCOPED_TRACE(c.name);
        world.makeEngine();
        engine().start(QString::fromLatin1(c.name));
        const fs::path folder = engine().currentMeeting()->folderURL;
        world.run(4.0);
        std::string audio;
        if (c.merged) {
            engine().stop();
            ASSERT_TRUE(world.waitForFinalizing());
            audio = test::readFile(folder / "audio.m4a");
            fs::create_hard_link(folder / "audio.m4a", folder / ".audio.m4a.merging");
        } else {
            engine().prepareForQuit();
            test::writeFile(folder / ".audio.m4a.merging", std::string(700, '\x01'));
        }
        world.engine.reset();
        waitForPool(workerPool());
        world.library->waitForPendingSaves();

        world.library = std::make_unique<MeetingLibrary>(*world.storage);
        world.library->loadMeetings();
        world.makeEngine();
        EXPECT_EQ(engine().recoverInterruptedRecordings(), c.merged ? 0 : 1);
        ASSERT_TRUE(world.waitForFinalizing());

        EXPECT_FALSE(fs::exists(folder / ".audio.m4a.merging"));
        EXPECT_TRUE(chunkNamesIn(folder).empty());
        if (c.merged) {
            EXPECT_EQ(test::readFile(folder / "audio.m4a"), audio);
        }
        EXPECT_NEAR(AudioFileInfo::decode(folder / "audio.m4a").decodedSeconds(), 4.0, 0.1);
    }
}

// Run only as the child process of the test below: records 3 s into a
// finished chunk and 2.5 s into an open one in the folder it is given, says so,
// and waits to be killed.
TEST(RecordingCrashChild, RecordsUntilKilled) {
    const char* folderText = std::getenv("TANDRO_CRASH_CHILD_FOLDER");
    if (!folderText) GTEST_SKIP() << "run by AKilledRecordingLosesAtMostTheLastSecond";
    const fs::path folder(folderText);
    auto source = std::make_shared<ManualCaptureSource>();
    std::vector<float> tone(480);
    std::int64_t phase = 0;
    auto feed = [&](double seconds) {
        for (int step = 0; step < std::lround(seconds * 100); ++step) {
            for (float& sample : tone) sample = 0.4f * float(std::sin(2.0 * std::numbers::pi * 440.0 * double(phase++) / 48000.0));
            source->feed(tone);
        }
    };
    AudioRecorder first(folder / "chunk_0.m4a", AudioRecorderSettings{}, source);
    ASSERT_TRUE(first.record());
    feed(3.0);
    AudioRecorder second(folder / "chunk_1.m4a", AudioRecorderSettings{}, source);
    ASSERT_TRUE(second.record());
    first.stop();
    feed(2.5);
    std::ofstream(folder / "child_ready") << "ready";
    while (true) ::pause();
}

TEST_F(RecordingEngineTest, AKilledRecordingLosesAtMostTheLastSecond) {
    const fs::path folder = world.storage->createMeetingFolder(QStringLiteral("Killed"));
    Meeting meeting;
    meeting.id = QUuid::createUuid();
    meeting.title = QStringLiteral("Killed");
    meeting.date = std::chrono::system_clock::now();
    meeting.folderURL = folder;
    meeting.status = MeetingStatus::recording;
    world.storage->writeMetadata(meeting);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    environment.push_back("TANDRO_CRASH_CHILD_FOLDER=" + folder.string());
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=RecordingCrashChild.RecordsUntilKilled";
    std::vector<char*> argv = {self.data(), filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    const bool ready = test::processEventsUntil([&] { return fs::exists(folder / "child_ready"); }, std::chrono::seconds(60));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(ready) << "the child never recorded";
    ASSERT_TRUE(WIFSIGNALED(status));
    fs::remove(folder / "child_ready");

    world.library->loadMeetings();
    EXPECT_EQ(engine().recoverInterruptedRecordings(), 1);
    ASSERT_TRUE(world.waitForFinalizing());
    const AudioFileInfo merged = AudioFileInfo::decode(folder / "audio.m4a");
    EXPECT_GE(merged.decodedSeconds(), 5.5 - 1.0) << "all but the last second kept";
    EXPECT_LE(merged.decodedSeconds(), 5.5);
    EXPECT_TRUE(chunkNamesIn(folder).empty()) << "the chunks went into the merged file";
}

// Chunk files whose audio the crash or a stranger left in other forms than the
// recorder writes: each a tone of its own pitch, so its place in the merged
// file can be told.
struct ForeignChunk {
    enum class Readable { whole, head, none };
    const char* form;
    double hz;
    Readable readable;
    std::function<void(const fs::path& file, double hz)> write;
};

// `file` with `count` bytes from `at` replaced by noise.
void damage(const fs::path& file, std::size_t at, std::size_t count) {
    std::string bytes = test::readFile(file);
    std::uint32_t noise = 12345;
    for (std::size_t i = at; i < at + count && i < bytes.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        bytes[i] = char(noise >> 24);
    }
    test::writeFile(file, bytes);
}

class MergeChunksTest : public ::testing::Test {
protected:
    void record(const fs::path& file, double seconds) {
        auto source = std::make_shared<ManualCaptureSource>();
        AudioRecorder recorder(file, AudioRecorderSettings{}, source);
        ASSERT_TRUE(recorder.record());
        source->feed(std::vector<float>(static_cast<std::size_t>(seconds * 48000), 0.25f));
        recorder.stop();
    }
    // As the recorder writes a chunk, with a tone.
    static void recordTone(const fs::path& file, double seconds, double hz) {
        auto source = std::make_shared<ManualCaptureSource>();
        AudioRecorder recorder(file, AudioRecorderSettings{}, source);
        ASSERT_TRUE(recorder.record());
        source->feed(tonePlanes(seconds, hz)[0]);
        recorder.stop();
    }
    // Half a second of a tone in each form. The fourth one's first KiB is
    // damaged, so nothing of it can be decoded; the last one is damaged
    // part-way, so only its head can.
    static std::vector<ForeignChunk> foreignChunks() {
        using Readable = ForeignChunk::Readable;
        const auto wav = [](AVCodecID codec, int rate, int channels) {
            return [=](const fs::path& file, double hz) {
                test::writeEncodedAudio(file, {"wav", codec, rate, tonePlanes(0.5, hz, rate, channels)});
            };
        };
        return {
            {"recorded", 400.0, Readable::whole, [](const fs::path& file, double hz) { recordTone(file, 0.5, hz); }},
            {"16-bit PCM", 700.0, Readable::whole, wav(AV_CODEC_ID_PCM_S16LE, 48000, 1)},
            {"8-bit PCM", 1000.0, Readable::whole, wav(AV_CODEC_ID_PCM_U8, 48000, 1)},
            {"damaged head", 1300.0, Readable::none,
             [](const fs::path& file, double hz) {
                 recordTone(file, 0.5, hz);
                 damage(file, 0, 1024);
             }},
            {"5.1 PCM", 1600.0, Readable::whole, wav(AV_CODEC_ID_PCM_S16LE, 48000, 6)},
            {"44.1 kHz PCM", 1900.0, Readable::whole, wav(AV_CODEC_ID_PCM_S16LE, 44100, 1)},
            {"recorded again", 2200.0, Readable::whole, [](const fs::path& file, double hz) { recordTone(file, 0.5, hz); }},
            {"damaged part-way", 2500.0, Readable::head,
             [](const fs::path& file, double hz) {
                 recordTone(file, 0.5, hz);
                 damage(file, fs::file_size(file) * 2 / 3, 300);
             }},
        };
    }
    test::TempDir dir;
};

// Chunks that declare a sample rate no reader serves are refused by the
// merge's reader by name: after a crash they are kept aside with that name,
// never removed as if merged; at a stop they fail the merge and every chunk
// stays. Alone, such a chunk is not made the recording.
TEST_F(MergeChunksTest, AChunkAtARateOutsideTheSupportedRangeIsKeptNamedNeverDeleted) {
    // Good chunks around one at 2 GHz and one at 16 Hz.
    const std::uint32_t refused[] = {2'000'000'000u, 16u};
    std::vector<fs::path> chunks;
    std::vector<std::string> bytes;
    for (std::size_t i = 0; i < 5; ++i) {
        chunks.push_back(dir / ("chunk_" + std::to_string(i) + ".m4a"));
        if (i % 2 == 0) {
            recordTone(chunks.back(), 0.5, 440.0);
        } else {
            test::writeCraftedWav(chunks.back(), refused[i / 2]);
        }
        bytes.push_back(test::readFile(chunks.back()));
    }
    // At a stop: the merge fails and leaves every chunk as it was.
    EXPECT_THROW(RecordingEngine::mergeChunks(chunks, dir / "audio.m4a"), RecordingError);
    EXPECT_FALSE(fs::exists(dir / "audio.m4a"));
    for (std::size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(test::readFile(chunks[i]), bytes[i]) << i;

    // Recovering after a crash: the good chunks are merged, the refused ones kept aside and named.
    const MergedAudio merged = RecordingEngine::mergeChunks(chunks, dir / "audio.m4a", /*skipUnreadableChunks=*/true);
    ASSERT_TRUE(merged.seconds);
    EXPECT_NEAR(*merged.seconds, 1.5, 0.01);
    ASSERT_EQ(merged.kept.size(), 2u);
    const struct {
        std::size_t chunk;
        const char* rate;
    } expected[] = {{1, "2000000000"}, {3, "16"}};
    for (std::size_t k = 0; k < 2; ++k) {
        const fs::path chunk = chunks[expected[k].chunk];
        SCOPED_TRACE(chunk.filename().string());
        EXPECT_EQ(merged.kept[k].chunk, chunk);
        EXPECT_EQ(merged.kept[k].keptAs, fs::path(chunk.string() + ".unreadable"));
        EXPECT_EQ(merged.kept[k].reason, chunk.filename().string() + " could not be read (its sample rate of " +
                                             expected[k].rate +
                                             " Hz is outside the 1000 to 768000 Hz that can be played and converted)");
        EXPECT_EQ(test::readFile(merged.kept[k].keptAs), bytes[expected[k].chunk]) << "kept as it was";
    }
    EXPECT_EQ(chunkNamesIn(dir.path()), (std::vector<std::string>{"chunk_1.m4a.unreadable", "chunk_3.m4a.unreadable"}));

    // A 1 Hz chunk alone after a crash: not made the recording, left where it is.
    const fs::path alone = dir / "alone";
    fs::create_directories(alone);
    test::writeCraftedWav(alone / "chunk_0.m4a", 1);
    const std::string aloneBytes = test::readFile(alone / "chunk_0.m4a");
    try {
        RecordingEngine::mergeChunks({alone / "chunk_0.m4a"}, alone / "audio.m4a", true);
        ADD_FAILURE() << "made the recording";
    } catch (const RecordingError& error) {
        EXPECT_NE(std::string(error.what()).find("its sample rate of 1 Hz"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(alone / "audio.m4a"));
    EXPECT_EQ(test::readFile(alone / "chunk_0.m4a"), aloneBytes);
}

// A crash can leave chunks the recorder never wrote in that form: every chunk
// whose audio can be decoded is converted and merged at its place, one that
// cannot (or only in part) is kept aside under its own name and named, and no
// chunk goes before the merged file holds it: a merge that fails at its end
// (a full disk) leaves every chunk as it was.
TEST_F(MergeChunksTest, ChunksInOtherFormatsAreMergedInPlaceAndAnUndecodableOneIsKeptAside) {
    using Readable = ForeignChunk::Readable;
    const std::vector<ForeignChunk> forms = foreignChunks();
    std::vector<fs::path> chunks;
    std::vector<std::string> bytes;
    std::vector<double> lengths;  // of the audio each chunk gives
    for (std::size_t i = 0; i < forms.size(); ++i) {
        chunks.push_back(dir / ("chunk_" + std::to_string(i) + ".m4a"));
        forms[i].write(chunks.back(), forms[i].hz);
        bytes.push_back(test::readFile(chunks.back()));
        if (forms[i].readable == Readable::head) {
            const auto head = AudioFileSamples::read(chunks.back(), [](const float*, std::size_t) {}, true);
            ASSERT_FALSE(head.complete);
            ASSERT_GT(head.samples, 4800) << "the fixture's damage lies further in";
            lengths.push_back(double(head.samples) / 48000.0);
        } else {
            lengths.push_back(forms[i].readable == Readable::whole ? 0.5 : 0.0);
        }
    }

    const MergedAudio merged = RecordingEngine::mergeChunks(chunks, dir / "audio.m4a", /*skipUnreadableChunks=*/true);

    const std::vector<float> audio = samplesOf(dir / "audio.m4a");
    double total = 0.0;
    for (const double length : lengths) total += length;
    EXPECT_NEAR(double(audio.size()), total * 48000.0, 1.0) << "each chunk's audio, converted to 48 kHz";
    ASSERT_TRUE(merged.seconds);
    EXPECT_NEAR(*merged.seconds, total, 1.0 / 48000.0);
    // Each tone where its chunk is, 20 ms from either edge, and no other there.
    double start = 0.0;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        SCOPED_TRACE(forms[i].form);
        if (lengths[i] == 0.0) continue;
        for (const double at : {start + 0.02, start + lengths[i] / 2, start + lengths[i] - 0.03}) {
            const std::size_t first = static_cast<std::size_t>(at * 48000);
            for (const ForeignChunk& other : forms) {
                const double level = test::amplitudeAt(audio, first, 480, other.hz);
                if (&other == &forms[i]) {
                    EXPECT_GT(level, 0.3) << "its own tone at " << at << " s";
                } else {
                    EXPECT_LT(level, 0.05) << other.form << "'s tone at " << at << " s";
                }
            }
        }
        start += lengths[i];
    }

    ASSERT_EQ(merged.kept.size(), 2u);
    EXPECT_EQ(merged.kept[0].chunk, chunks[3]);
    EXPECT_EQ(merged.kept[0].keptAs, dir / "chunk_3.m4a.unreadable");
    EXPECT_EQ(merged.kept[0].reason.rfind("chunk_3.m4a could not be read (", 0), 0u) << merged.kept[0].reason;
    EXPECT_EQ(merged.kept[1].chunk, chunks[7]);
    EXPECT_EQ(merged.kept[1].keptAs, dir / "chunk_7.m4a.unreadable");
    EXPECT_EQ(merged.kept[1].reason.rfind("chunk_7.m4a could be read only in part (", 0), 0u) << merged.kept[1].reason;
    EXPECT_EQ(test::readFile(dir / "chunk_3.m4a.unreadable"), bytes[3]) << "kept as it was";
    EXPECT_EQ(test::readFile(dir / "chunk_7.m4a.unreadable"), bytes[7]) << "kept as it was";
    EXPECT_EQ(chunkNamesIn(dir.path()), (std::vector<std::string>{"chunk_3.m4a.unreadable", "chunk_7.m4a.unreadable"}))
        << "the merged chunks went once the merged file held them";

    // The same chunks on a disk that fills up while the merged file is written.
    const fs::path folder = dir / "full";
    fs::create_directories(folder);
    test::TmpfsMount disk(folder, "2m");
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << std::generic_category().message(disk.error());
    chunks.clear();
    for (std::size_t i = 0; i < forms.size(); ++i) {
        chunks.push_back(folder / ("chunk_" + std::to_string(i) + ".m4a"));
        test::writeFile(chunks.back(), bytes[i]);
    }
    test::writeFile(folder / "ballast", std::string(fs::space(folder).available - 8192, 'x'));
    try {
        RecordingEngine::mergeChunks(chunks, folder / "audio.m4a", true);
        ADD_FAILURE() << "merged on a full disk";
    } catch (const RecordingError& error) {
        EXPECT_EQ(std::string(error.what()), "The disk is full, so the audio chunks could not be merged.");
    }
    EXPECT_FALSE(fs::exists(folder / "audio.m4a"));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(test::readFile(chunks[i]), bytes[i]) << chunks[i].filename() << " is left as it was";
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename().string().find(".unreadable"), std::string::npos)
            << "nothing is kept aside before the merge is done";
    }
}

// The audio file's content and name reach the disk before any chunk is
// removed, so a power cut right after the merge finds the recording in it: a
// single chunk is flushed before its move and its folder after; joined chunks
// are flushed (the merged file, then the folder that names it) and recorded as
// held by the file before the first goes. A chunk kept aside is flushed under
// its kept name before its own name goes.
TEST_F(MergeChunksTest, TheAudioFileIsOnDiskBeforeAnyChunkIsRemoved) {
    struct Case {
        const char* name;
        int chunks;  // recorded ones; with two or more, an undecodable one follows
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"one chunk", 1, {"flushFile chunk_0.m4a", "rename chunk_0.m4a audio.m4a", "flushFolder ."}},
        {"several chunks",
         2,
         {"flushFile .audio.m4a.merging", "link .audio.m4a.merging audio.m4a", "remove .audio.m4a.merging",
          "flushFolder .", "record chunk_0.m4a chunk_1.m4a", "flushFile chunk_2.m4a.unreadable", "remove chunk_2.m4a",
          "remove chunk_0.m4a", "remove chunk_1.m4a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        std::vector<fs::path> chunks;
        for (int i = 0; i < c.chunks; ++i) {
            chunks.push_back(folder / ("chunk_" + std::to_string(i) + ".m4a"));
            record(chunks.back(), 1.0);
        }
        if (c.chunks > 1) {
            chunks.push_back(folder / ("chunk_" + std::to_string(c.chunks) + ".m4a"));
            test::writeFile(chunks.back(), std::string(2048, '\x01'));
        }
        test::RecordedFileOperations files(folder.path());
        std::int64_t recordedBytes = -1;
        const auto recordMerged = [&](const QStringList& names, std::int64_t bytes) {
            files.note("record " + names.join(QLatin1Char(' ')).toStdString());
            recordedBytes = bytes;
        };

        RecordingEngine::mergeChunks(chunks, folder / "audio.m4a", /*skipUnreadableChunks=*/true, recordMerged, &files);

        EXPECT_EQ(files.lines(), c.calls);
        EXPECT_NEAR(AudioFileInfo::decode(folder / "audio.m4a").decodedSeconds(), c.chunks, joinTolerance(c.chunks));
        if (c.chunks > 1) {
            EXPECT_EQ(recordedBytes, std::int64_t(fs::file_size(folder / "audio.m4a")));
        }
    }
}

TEST_F(MergeChunksTest, OneChunkIsMovedUnchanged) {
    record(dir / "chunk_0.m4a", 1.0);
    const std::string bytes = test::readFile(dir / "chunk_0.m4a");
    RecordingEngine::mergeChunks({dir / "chunk_0.m4a"}, dir / "audio.m4a");
    EXPECT_EQ(test::readFile(dir / "audio.m4a"), bytes);
    EXPECT_FALSE(fs::exists(dir / "chunk_0.m4a"));
}

TEST_F(MergeChunksTest, AnExistingOutputIsNeverReplaced) {
    record(dir / "chunk_0.m4a", 1.0);
    test::writeFile(dir / "audio.m4a", "earlier");
    EXPECT_THROW(RecordingEngine::mergeChunks({dir / "chunk_0.m4a"}, dir / "audio.m4a"), fs::filesystem_error);
    EXPECT_TRUE(fs::exists(dir / "chunk_0.m4a"));

    record(dir / "chunk_1.m4a", 1.0);
    try {
        RecordingEngine::mergeChunks({dir / "chunk_0.m4a", dir / "chunk_1.m4a"}, dir / "audio.m4a");
        FAIL() << "merged over an existing file";
    } catch (const RecordingError& error) {
        EXPECT_EQ(error.code(), RecordingError::Code::mergeFailure);
    }
    EXPECT_EQ(test::readFile(dir / "audio.m4a"), "earlier");
    EXPECT_TRUE(fs::exists(dir / "chunk_0.m4a"));
    EXPECT_TRUE(fs::exists(dir / "chunk_1.m4a"));
}

// A merge that fails says what happened to the disk or the meeting's folder, in the words of a
// recording stopped for the same cause; a failure of a chunk names the chunk and what is wrong
// with it, not the folder that is there. The chunks stay wherever the folder does. Full and
// read-only disks are small tmpfs mounts (skipped where none can be mounted).
TEST_F(MergeChunksTest, AFailedMergeNamesWhatHappenedToTheDiskOrTheFolder) {
    struct Case {
        const char* name;
        bool onTmpfs;
        int chunks;
        std::function<void(const fs::path& folder)> block;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"full disk", true, 2,
         [](const fs::path& folder) {
             // All but two pages taken: the merged file needs more.
             const std::uintmax_t left = fs::space(folder).available;
             test::writeFile(folder / "ballast", std::string(left - 8192, 'x'));
         },
         QStringLiteral("The disk is full, so the audio chunks could not be merged.")},
        {"read-only disk", true, 2,
         [](const fs::path& folder) {
             ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
                 << std::generic_category().message(errno);
         },
         QStringLiteral("The disk can no longer be written to, so the audio chunks could not be merged.")},
        {"folder gone", false, 2, [](const fs::path& folder) { fs::remove_all(folder); },
         QStringLiteral("The meeting's folder is no longer there, so the audio chunks could not be merged.")},
        {"folder gone, one chunk", false, 1, [](const fs::path& folder) { fs::remove_all(folder); },
         QStringLiteral("The meeting's folder is no longer there, so the audio chunks could not be merged.")},
        // The folder is there: a missing chunk tells nothing of the disk.
        {"a chunk gone", false, 2, [](const fs::path& folder) { fs::remove(folder / "chunk_1.m4a"); },
         QStringLiteral("Could not merge audio chunks: chunk_1.m4a could not be read (No such file or directory).")},
        {"a damaged chunk", false, 2, [](const fs::path& folder) { test::writeFile(folder / "chunk_1.m4a", "noise"); },
         QStringLiteral("Could not merge audio chunks: chunk_1.m4a could not be read (Invalid data found when "
                        "processing input).")},
    };
    std::vector<std::string> skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / c.name;
        fs::create_directories(folder);
        std::optional<test::TmpfsMount> disk;
        if (c.onTmpfs) {
            disk.emplace(folder, "256k");
            if (!disk->mounted()) {
                skipped.push_back(c.name);
                continue;
            }
        }
        std::vector<fs::path> chunks;
        for (int i = 0; i < c.chunks; ++i) {
            chunks.push_back(folder / ("chunk_" + std::to_string(i) + ".m4a"));
            record(chunks.back(), 1.0);
        }
        c.block(folder);
        try {
            RecordingEngine::mergeChunks(chunks, folder / "audio.m4a");
            ADD_FAILURE() << "merged";
        } catch (const RecordingError& error) {
            EXPECT_EQ(error.code(), RecordingError::Code::mergeFailure);
            EXPECT_EQ(QString::fromUtf8(error.what()).toStdString(), c.expected.toStdString());
        }
        if (fs::exists(folder)) {
            EXPECT_FALSE(fs::exists(folder / "audio.m4a"));
            EXPECT_TRUE(fs::exists(chunks.front())) << "the chunks are kept";
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << "no tmpfs can be mounted here for: " << skipped.front() << " and others";
}

TEST_F(MergeChunksTest, SeveralChunksBecomeOneFileAndAreRemoved) {
    record(dir / "chunk_0.m4a", 3.0);
    record(dir / "chunk_1.m4a", 2.0);
    AudioRecorder empty(dir / "chunk_2.m4a", AudioRecorderSettings{}, std::make_shared<ManualCaptureSource>());
    empty.stop();  // stopped right after a rotation: no audio
    record(dir / "chunk_3.m4a", 1.0);
    RecordingEngine::mergeChunks({dir / "chunk_0.m4a", dir / "chunk_1.m4a", dir / "chunk_2.m4a", dir / "chunk_3.m4a"},
                                 dir / "audio.m4a");
    EXPECT_NEAR(AudioFileInfo::decode(dir / "audio.m4a").decodedSeconds(), 6.0, joinTolerance(3));
    EXPECT_TRUE(chunkNamesIn(dir.path()).empty());
}

}  // namespace
}  // namespace tandro
