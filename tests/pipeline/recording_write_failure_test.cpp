// A recording whose files can no longer be written (the disk filled up, the
// meeting's folder went away) stops at once, as Stop would, keeps what was
// written before, and the meeting carries the reason; a finalising that fails
// for any reason stores that reason.

#include "pipeline/recording_error.h"
#include "account/notification_service.h"
#include "core/recording_stop_reason.h"
#include "tests/pipeline/recording_fixture.h"
#include "tests/support/tmpfs_mount.h"
#include "tests/support/wait_scale.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <sys/mount.h>

namespace tandro {
namespace {

namespace fs = std::filesystem;
using test::RecordingWorld;

constexpr double kOneFrame = 1024.0 / 48000.0;

std::vector<std::string> chunkNamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("chunk_", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The seconds of audio that can be read of `file`; 0 when none can.
double secondsIn(const fs::path& file) {
    try {
        return AudioFileInfo::decode(file).decodedSeconds();
    } catch (const std::exception&) {
        return 0.0;
    }
}

// Deletes `folder` as a user would, while the recording's background work may
// still write into it (a chunk's transcript lands there as it is transcribed):
// what came in meanwhile goes too, until the folder is gone.
void removeWhileWrittenTo(const fs::path& folder) {
    const auto end = std::chrono::steady_clock::now() + test::scaledWait(std::chrono::seconds(10));
    std::error_code error;
    while (fs::exists(folder) && std::chrono::steady_clock::now() < end) fs::remove_all(folder, error);
    EXPECT_FALSE(fs::exists(folder)) << error.message();
}

// Records in 0.1 s steps, letting the main loop deliver what the recorder
// reports between steps, until the recording stops or `limit` seconds passed.
// Called for each step with the recording time before it.
void recordUntilStopped(RecordingWorld& world, double limit, const std::function<void(double)>& beforeStep = {}) {
    for (int step = 0; step < static_cast<int>(limit * 10) && world.engine->state() != RecordingState::idle; ++step) {
        if (beforeStep) beforeStep(world.engine->duration());
        world.run(0.1);
        QCoreApplication::processEvents();
    }
}

// The disk refuses the third chunk (its name leads to /dev/full, which answers
// every write with "no space"), or the meeting's folder is deleted while the
// second chunk records: the recording stops at the chunk it happens in, the
// meeting is handed over as at Stop with the reason, and the chunks written
// before are kept.
TEST(RecordingWriteFailureTest, AWriteThatFailsStopsTheRecordingAndTheMeetingCarriesTheReason) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> atStart;
        std::function<void(const fs::path& folder)> atFourSeconds;
        const char* reason;
        MeetingStatus finalStatus;
        std::optional<double> keptSeconds;  // the merged audio; none when the folder is gone
    };
    const std::vector<Case> cases = {
        {"disk full at the third chunk",
         [](const fs::path& folder) { fs::create_symlink("/dev/full", folder / "chunk_2.m4a"); }, {},
         "The disk is full: recording stopped at 00:06.", MeetingStatus::ready, 6.0},
        {"folder deleted", {}, [](const fs::path& folder) { removeWhileWrittenTo(folder); },
         "The meeting's folder is no longer there: recording stopped at 00:06.", MeetingStatus::failed, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWorld world;
        RecordingEngine& engine = *world.engine;
        QSignalSpy failed(&engine, &RecordingEngine::recordingFailed);
        engine.start(QStringLiteral("Filling up"));
        const QUuid id = engine.currentMeeting()->id;
        const fs::path folder = engine.currentMeeting()->folderURL;
        if (c.atStart) c.atStart(folder);
        bool didFourSeconds = false;
        recordUntilStopped(world, 12.0, [&](double seconds) {
            if (seconds >= 4.0 && !didFourSeconds && c.atFourSeconds) c.atFourSeconds(folder);
            didFourSeconds = didFourSeconds || seconds >= 4.0;
        });

        ASSERT_EQ(engine.state(), RecordingState::idle);
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString().toStdString(), c.reason);
        EXPECT_EQ(engine.lastError().toStdString(), c.reason);
        EXPECT_EQ(world.timers.liveTimers(), 0) << "no chunk is tried after the failure";
        const auto handed = world.libraryEntry(id);
        ASSERT_TRUE(handed) << "handed to the library as Stop would";
        EXPECT_EQ(handed->failureReason.toStdString(), c.reason);
        EXPECT_EQ(handed->durationSeconds, 6);

        ASSERT_TRUE(world.waitForFinalizing());
        world.library->waitForPendingSaves();
        const auto finished = world.libraryEntry(id);
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->status, c.finalStatus);
        EXPECT_EQ(finished->failureReason.toStdString(), c.reason) << "kept once the meeting is processed";
        if (c.keptSeconds) {
            EXPECT_NEAR(AudioFileInfo::decode(folder / "audio.m4a").decodedSeconds(), *c.keptSeconds, 4 * kOneFrame);
            EXPECT_EQ(test::readFile(folder / "transcript.md"),
                      "[00:00] chunk_0 lasting 30 tenths\n\n[00:03] chunk_1 lasting 30 tenths");
            EXPECT_TRUE(chunkNamesIn(folder).empty());
            // Listed again at the next launch with the reason.
            MeetingLibrary relaunched(*world.storage);
            relaunched.loadMeetings();
            ASSERT_EQ(relaunched.meetings().size(), 1);
            EXPECT_EQ(relaunched.meetings()[0].failureReason.toStdString(), c.reason);
        }
    }
}

// A small tmpfs as the storage root, with a ballast file taking half of it:
// the recording fills the rest. A fragment that cannot be written stops the
// recording within a second, in the chunk it happened in; the chunks before it
// stay whole, and the meeting fails for that reason, since the merged audio
// cannot be written either. Once the ballast is removed the next launch
// recovers everything written before the disk filled.
TEST(RecordingWriteFailureTest, AFullFileSystemStopsTheRecordingAndLosesNothingWrittenBefore) {
    RecordingWorld world;
    const fs::path root = world.dir / "Documents";
    fs::create_directories(root);
    const test::TmpfsMount disk(root, "320k");
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::generic_category().message(disk.error());
    const fs::path ballast = root / "ballast";
    test::writeFile(ballast, std::string(200 * 1024, 'x'));

    RecordingEngine& engine = *world.engine;
    QSignalSpy failed(&engine, &RecordingEngine::recordingFailed);
    engine.start(QStringLiteral("Filling up"));
    const QUuid id = engine.currentMeeting()->id;
    const fs::path folder = engine.currentMeeting()->folderURL;
    std::optional<double> fullAt;  // the recording time when less than a fragment was left
    recordUntilStopped(world, 40.0, [&](double seconds) {
        std::error_code error;
        if (!fullAt && fs::space(root, error).available < 12 * 1024) fullAt = seconds;
    });

    ASSERT_EQ(engine.state(), RecordingState::idle) << "the full disk was never noticed";
    ASSERT_EQ(failed.count(), 1);
    const QString reason = failed.at(0).at(0).toString();
    ASSERT_TRUE(fullAt);
    RecordProperty("full_at_s", std::to_string(*fullAt));
    const QString prefix = QStringLiteral("The disk is full: recording stopped at ");
    ASSERT_TRUE(reason.startsWith(prefix) && reason.size() == prefix.size() + 6) << reason.toStdString();
    // "mm:ss." of the recording time when it stopped: seen within the fragment being written.
    const int stoppedAt = reason.mid(prefix.size(), 2).toInt() * 60 + reason.mid(prefix.size() + 3, 2).toInt();
    EXPECT_GE(stoppedAt, int(*fullAt) - 1);
    EXPECT_LE(stoppedAt, *fullAt + 1.5);
    EXPECT_EQ(world.libraryEntry(id)->failureReason, reason);

    // Stopped within the chunk it happened in: every chunk that ended before the
    // disk filled is whole, and at most the one opened as the failure came to
    // light follows the chunk it happened in.
    const std::vector<std::string> chunks = chunkNamesIn(folder);
    const std::vector<fs::path>& urls = engine.chunkURLs();
    ASSERT_EQ(chunks.size(), urls.size());
    EXPECT_LE(double(urls.size()), std::floor(*fullAt / 3.0) + 2.0);
    for (std::size_t i = 0; 3.0 * double(i + 1) <= *fullAt - 0.5; ++i) {
        ASSERT_LT(i, urls.size());
        EXPECT_NEAR(secondsIn(urls[i]), 3.0, kOneFrame) << urls[i].filename();
    }

    ASSERT_TRUE(world.waitForFinalizing());
    world.library->waitForPendingSaves();
    ASSERT_TRUE(world.libraryEntry(id));
    EXPECT_EQ(world.libraryEntry(id)->status, MeetingStatus::failed);
    EXPECT_EQ(world.libraryEntry(id)->failureReason, reason);
    EXPECT_EQ(chunkNamesIn(folder), chunks) << "the chunks are kept when they cannot be merged";

    // Space is freed; the next launch finishes the meeting from its chunks.
    fs::remove(ballast);
    world.engine.reset();
    world.library = std::make_unique<MeetingLibrary>(*world.storage);
    world.library->loadMeetings();
    ASSERT_EQ(world.library->meetings().size(), 1);
    world.makeEngine();
    EXPECT_EQ(world.engine->recoverInterruptedRecordings(), 1);
    ASSERT_TRUE(world.waitForFinalizing());
    world.library->waitForPendingSaves();
    const double recovered = secondsIn(folder / "audio.m4a");
    RecordProperty("recovered_s", std::to_string(recovered));
    EXPECT_GE(recovered, *fullAt - 1.0) << "no more than the fragment being written is lost";
    const auto entry = world.libraryEntry(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->status, MeetingStatus::ready);
    // The reason reached the meeting's metadata only if the full disk let it be
    // saved; either way the recovered meeting shows no failure of its own.
    EXPECT_TRUE(entry->failureReason.isEmpty() || entry->failureReason == reason) << entry->failureReason.toStdString();
}

// Finalising fails after an ordinary Stop: the transcript cannot be written,
// or the chunks cannot be merged; the meeting's failure names what happened.
TEST(RecordingWriteFailureTest, AFailedFinalisingStoresItsReason) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> block;
        std::function<bool(const QString&)> expected;
    } cases[] = {
        {"transcript cannot be written",
         [](const fs::path& folder) {
             // A folder in its place that cannot be moved aside either.
             fs::create_directory(folder / "transcript.md");
             test::occupyKeptNames(folder / "transcript.md");
         },
         [](const QString& reason) { return reason.contains(QStringLiteral("transcript.md")); }},
        {"chunks cannot be merged", [](const fs::path& folder) { test::writeFile(folder / "audio.m4a", "earlier"); },
         [](const QString& reason) {
             return reason == QStringLiteral("Could not merge audio chunks: audio.m4a already exists.");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWorld world;
        world.engine->start(QStringLiteral("Blocked"));
        const QUuid id = world.engine->currentMeeting()->id;
        c.block(world.engine->currentMeeting()->folderURL);
        world.run(4.0);
        world.engine->stop();
        ASSERT_TRUE(world.waitForFinalizing());
        const auto entry = world.libraryEntry(id);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->status, MeetingStatus::failed);
        EXPECT_TRUE(c.expected(entry->failureReason)) << entry->failureReason.toStdString();
    }
}

// The disk fills, or the meeting's folder is deleted, after Stop while finalising transcribes the
// last chunk (before the chunks are merged): the meeting fails naming what happened, in the words
// of a recording stopped for the same cause, not as a missing folder or a missing transcript.md.
// On the full disk the transcript still fits and the merged audio does not; without its folder
// the transcript is the first thing that cannot be written. The storage root is a small tmpfs
// (skipped where none can be mounted).
TEST(RecordingWriteFailureTest, AMeetingThatCannotBeFinalisedAtStopNamesTheCause) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root, const fs::path& folder)> block;
        QString reason;  // the whole reason, or how it begins (ending in "so ")
    };
    const std::vector<Case> cases = {
        {"disk full",
         [](const fs::path& root, const fs::path&) {
             // Room for the transcript and the details (a few pages), not for the audio.
             const std::uintmax_t left = fs::space(root).available;
             test::writeFile(root / "ballast", std::string(left - 24 * 1024, 'x'));
         },
         QStringLiteral("The disk is full, so the audio chunks could not be merged.")},
        // Moved away in one step, as a file manager's delete to the trash does: removed entry by
        // entry it could still take a file the finishing makes meanwhile (the merge's), and stay.
        {"folder deleted", [](const fs::path& root, const fs::path& folder) { fs::rename(folder, root / "Trash"); },
         QStringLiteral("The meeting's folder is no longer there, so ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingWorld world;
        const fs::path root = world.dir / "Documents";
        fs::create_directories(root);
        const test::TmpfsMount disk(root, "1m");
        if (!disk.mounted()) {
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::generic_category().message(disk.error());
        }
        std::promise<void> release;
        {
            std::lock_guard lock(world.speechEngine->mutex);
            world.speechEngine->gates["chunk_1"] = release.get_future().share();
        }
        world.engine->start(QStringLiteral("Stopped"));
        const QUuid id = world.engine->currentMeeting()->id;
        const fs::path folder = world.engine->currentMeeting()->folderURL;
        world.run(4.0);
        world.engine->stop();
        ASSERT_TRUE(test::processEventsUntil([&] { return world.speechEngine->callsFor("chunk_1") == 1; }));
        c.block(root, folder);
        release.set_value();
        ASSERT_TRUE(world.waitForFinalizing());
        world.library->waitForPendingSaves();

        const auto entry = world.libraryEntry(id);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->status, MeetingStatus::failed);
        if (c.reason.endsWith(QStringLiteral("so "))) {
            EXPECT_TRUE(entry->failureReason.startsWith(c.reason)) << entry->failureReason.toStdString();
        } else {
            EXPECT_EQ(entry->failureReason.toStdString(), c.reason.toStdString());
        }
        if (fs::exists(folder)) {
            EXPECT_EQ(chunkNamesIn(folder), (std::vector<std::string>{"chunk_0.m4a", "chunk_1.m4a"}))
                << "the chunks are kept for the next launch";
        }
    }
}

// Takes what the notification service posts; nothing reaches a desktop.
class PostedNotifications : public DesktopNotifier {
public:
    PostedNotifications() : DesktopNotifier(QDBusConnection(QStringLiteral("no-bus"))) {}
    void post(const QString&, const QString& title, const QString&, bool) override { titles.append(title); }
    QStringList titles;
};

// Bind-mounts `folder` over itself read-only for the life of the object, as a
// meetings folder the user cannot write to (which root cannot either).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder) {
        mounted_ = ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (mounted_) {
            readOnly_ = ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        }
    }
    ~ReadOnlyFolder() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool isReadOnly() const { return readOnly_; }

private:
    fs::path folder_;
    bool mounted_ = false;
    bool readOnly_ = false;
};

// The meeting's folder turns read-only while finalising transcribes the last
// chunk, after the live transcript of the first chunk was written: the full
// transcript cannot be saved. The meeting ends failed, naming the transcript,
// and the user is never told "Transcript ready" (nor "Summary ready"): notes
// are asked for only once the transcript is stored. Without the block both
// notifications come, so the test sees them when they are due.
TEST(RecordingWriteFailureTest, ATranscriptThatCannotBeSavedIsNeverAnnouncedAsReady) {
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only when the transcript is written" : "written");
        RecordingWorld world;
        PostedNotifications notifier;
        NotificationService notifications(*world.defaults, notifier, [] { return false; });
        notifications.start(*world.library);
        std::promise<void> release;
        {
            std::lock_guard lock(world.speechEngine->mutex);
            world.speechEngine->gates["chunk_1"] = release.get_future().share();
        }
        world.engine->start(QStringLiteral("Read-only"));
        const QUuid id = world.engine->currentMeeting()->id;
        const fs::path folder = world.engine->currentMeeting()->folderURL;
        world.run(4.0);
        // The first chunk's text is in the live transcript, so the notes could start early.
        ASSERT_TRUE(test::processEventsUntil([&] { return fs::exists(folder / "transcript.md"); }));
        world.engine->stop();
        ASSERT_TRUE(test::processEventsUntil([&] { return world.speechEngine->callsFor("chunk_1") == 1; }));
        std::optional<ReadOnlyFolder> block;
        if (readOnly) {
            block.emplace(folder);
            if (!block->isReadOnly()) {
                release.set_value();
                GTEST_SKIP() << "a read-only bind mount cannot be made here: "
                             << std::generic_category().message(errno);
            }
        }
        release.set_value();
        ASSERT_TRUE(world.waitForFinalizing());
        world.library->waitForPendingSaves();
        block.reset();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();

        const auto entry = world.libraryEntry(id);
        ASSERT_TRUE(entry);
        if (!readOnly) {
            EXPECT_EQ(entry->status, MeetingStatus::ready);
            EXPECT_EQ(notifier.titles, QStringList({QStringLiteral("Transcript ready"), QStringLiteral("Summary ready")}));
            continue;
        }
        EXPECT_EQ(entry->status, MeetingStatus::failed);
        EXPECT_TRUE(entry->failureReason.contains(QStringLiteral("transcript.md"))) << entry->failureReason.toStdString();
        EXPECT_TRUE(world.notes().empty()) << "notes were asked for";
        EXPECT_TRUE(notifier.titles.isEmpty()) << notifier.titles.join(u',').toStdString();
    }
}

}  // namespace
}  // namespace tandro
