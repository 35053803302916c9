#pragma once

#include "core/meeting.h"
#include "pipeline/merged_audio.h"
#include "pipeline/recording_state.h"
#include "pipeline/timed_piece.h"
#include "pipeline/timer_scheduler.h"
#include "platform/audio_recording/paused_spans.h"

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tandro {

class AudioCaptureSource;
class AudioLevelMonitor;
class AudioRecorder;
class DurationMonitor;
class FileFlusher;
class FileOperations;
class FileStorageService;
class MeetingLibrary;
class TranscriptionService;

// Records one meeting at a time from the microphone into 3-second AAC chunk
// files ("chunk_0.m4a", "chunk_1.m4a", ...) in the meeting's folder. Each chunk
// is transcribed as soon as it closes and its text appended to the folder's
// "transcript.md"; stopping hands the meeting to the library and finalises it
// in the background: the chunks become one "audio.m4a", the full transcript is
// written and the notes are asked for.
//
// The meeting's "metadata.json" is written when recording starts, so a
// recording cut short by a crash or by quitting is still found at the next
// launch, where `recoverInterruptedRecordings` finalises it from its chunks.
//
// Lives on the main thread: every operation except finalising runs there.
class RecordingEngine : public QObject {
    Q_OBJECT

public:
    using Clock = std::chrono::system_clock;
    // Produces the notes of a meeting from its transcript and moves its status
    // on (summarizing, then ready or failed). Blocks; runs off the main thread.
    using NotesStep = std::function<void(const Meeting& meeting, const QString& transcript)>;

    struct Dependencies {
        FileStorageService* storage = nullptr;
        MeetingLibrary* library = nullptr;
        TranscriptionService* transcription = nullptr;
        TimerScheduler* timers = nullptr;
        // The microphone (with the computer's sound mixed in when the user
        // asks for it, see MeetingCaptureSource); asked once per recording.
        std::function<std::shared_ptr<AudioCaptureSource>()> makeCaptureSource;
        NotesStep summarize;
        // Reports a finished recording: whole seconds and a word count.
        std::function<void(std::int64_t durationSeconds, std::int64_t wordCount)> trackRecordingCompleted;
        // Free bytes of the volume holding the folder; none when the query fails.
        std::function<std::optional<std::int64_t>(const std::filesystem::path&)> freeBytes;
        std::function<Clock::time_point()> now;
        // Now in seconds on the steady clock the capture source stamps its pieces on (see
        // AudioCaptureSource): pauses cut the sound by it. The timers' clock when empty.
        std::function<double()> captureClock;
        DurationMonitor* durationMonitor = nullptr;
        AudioLevelMonitor* levelMonitor = nullptr;
        // Told of a meeting that ended failed while waiting for the speech model, once its
        // "audio.m4a" is complete (the model may have arrived meanwhile). Runs off the main thread.
        std::function<void(const Meeting& meeting)> awaitingModel;
        // The file system calls that flush, name and remove the meeting's audio files; the
        // system's when not set.
        FileOperations* files = nullptr;
    };

    static constexpr double kChunkInterval = 3.0;
    static constexpr double kDurationTick = 0.5;
    static constexpr double kMeterTick = 1.0 / 60.0;
    // Recording needs at least this many free bytes (decimal: 200 MB).
    static constexpr std::int64_t kMinimumFreeBytes = 200'000'000;

    // The engine of the application, made on first use with the shared services.
    // It saves a running recording when the application quits.
    static RecordingEngine& shared();

    explicit RecordingEngine(Dependencies dependencies, QObject* parent = nullptr);
    ~RecordingEngine() override;

    RecordingState state() const { return state_; }
    // Elapsed recording time in steps of `kDurationTick`, as the duration monitor shows it: the
    // whole ticks the clock counted while recording, late ticks made up; paused time is not
    // counted. The stored length of a stopped meeting is `elapsedSeconds` instead.
    double duration() const { return duration_; }
    bool storageWarning() const { return storageWarning_; }
    const std::optional<Meeting>& currentMeeting() const { return currentMeeting_; }
    // Every chunk file of the current (or last) recording in order, the open one last.
    const std::vector<std::filesystem::path>& chunkURLs() const { return chunkURLs_; }
    // Why the last recording stopped on its own; empty when it did not. When
    // its files could not be written (no space, folder gone, I/O error) the
    // handed meeting's `failureReason` carries the same words, kept once the
    // meeting is transcribed.
    const QString& lastError() const { return lastError_; }
    // While recording with the computer's sound mixed in: why the other side of
    // the call is not being recorded now (checked every `kDurationTick`); empty
    // while it is, and while no recording runs.
    const QString& systemAudioFailure() const { return systemAudioFailure_; }
    // While recording: why the microphone is not in the recording (it could not be opened, or
    // there is none) while the other side of the call is; checked with the other side's line.
    const QString& microphoneFailure() const { return microphoneFailure_; }

    // A meeting name typed while recording; used by start and stop.
    const QString& pendingTitle() const { return pendingTitle_; }
    void setPendingTitle(const QString& title) { pendingTitle_ = title; }
    // Comma-separated attendees for the next start.
    const QString& pendingAttendees() const { return pendingAttendees_; }
    void setPendingAttendees(const QString& attendees) { pendingAttendees_ = attendees; }
    // Renames the meeting being recorded.
    void setCurrentMeetingTitle(const QString& title);

    // Starts recording a new meeting. Does nothing while a recording runs.
    // Throws RecordingError (storageCritical), the folder's creation error, the
    // recorder's creation error (AudioRecorderError) or, when the microphone
    // refuses to start at once, AudioCaptureError; the engine then stays idle.
    // A microphone opened in the background that fails before delivering
    // anything ends the recording with `recordingFailed` and leaves no meeting.
    void start(const std::optional<QString>& title = std::nullopt, const QStringList& attendees = {});
    // Pause and resume act on the meeting's time: the sound captured from Pause to Resume is
    // left out of the recording whenever the source hands it on, and the sound captured before
    // Pause is kept even when it comes later (see AudioRecorder).
    void pause();
    void resume();
    // Bookmarks and quick notes are stamped with the meeting's elapsed time (see `elapsedSeconds`).
    void addBookmark(const QString& note);
    void addQuickNote(const QString& text);
    // Seconds of the meeting so far on the capture clock, the paused stretches left out: where
    // the sound of this moment lies in the recording, whatever the source still holds back.
    double elapsedSeconds() const;
    // Hands the meeting to the library and starts finalising; returns at once.
    void stop();

    // The longest a quit waits for the sound before it to come through the
    // sound system (the input's latency) into the open chunk, in seconds.
    static constexpr double kQuitDrainLimit = 3.0;
    // The longest a quit waits for the chunks it closed to be flushed to disk.
    static constexpr std::chrono::milliseconds kQuitFlushLimit{2000};
    // Logged when that wait ends before the sound came: "<prefix><seconds><suffix>".
    static constexpr const char* kQuitLeftOutPrefix = "The quit saved the recording without its last ";
    static constexpr const char* kQuitLeftOutSuffix =
        " s of sound, which was still on its way through the sound system when the wait for it ended.";

    // Called when the application quits: closes the chunk being written so it
    // is complete, holding the audio taken up to the quit (what the sound
    // system still held arrives first, within `kQuitDrainLimit`; what did not
    // is logged, `kQuitLeftOutPrefix`) and flushed to disk (within
    // `kQuitFlushLimit`), and saves the meeting's metadata, leaving the folder
    // for `recoverInterruptedRecordings` at the next launch. Both waits end by
    // the quit's `deadline` too, when given.
    void prepareForQuit(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

    // At launch, after the library is loaded: every meeting folder that holds
    // chunk files but no "audio.m4a" is listed (added to the library when
    // missing) and finalised from its chunks. Answers how many were found.
    // First, the chunks a kill left behind while they were being removed after
    // their merge are removed: only those the meeting's record names as held
    // by its "audio.m4a", and only while that file is the one recorded there.
    int recoverInterruptedRecordings();

    // Updates `storageWarning` from the free space of the storage root's volume.
    void checkStorage();
    // "Meeting — " and the present moment ("Mar 4 at 2:05 PM").
    QString defaultMeetingTitle() const;

    // The attendee names of a comma-separated text: empty pieces dropped, the
    // rest trimmed of spaces and tabs.
    static QStringList parseAttendees(const QString& text);
    // The level shown for an average power in dBFS: -60 and below give 0, 0 and above 1.
    static float meterLevel(float averagePower);

    // Called by a merge of several chunks once the joined file and its name are
    // on disk and before the first chunk is removed, with the names of the
    // chunks it removes next (their audio is in the file, or they hold none)
    // and the joined file's size in bytes.
    using MergedChunksRecorder = std::function<void(const QStringList& chunkNames, std::int64_t audioBytes)>;

    // Merges the chunks into `output`: one chunk is moved, several are joined
    // and deleted once the joined file is complete. Either way the audio file's
    // content and name are flushed to disk before any chunk goes (through
    // `files`, the system's calls when not given); `recordMerged`, when given,
    // is called after that and before the first removal. With `skipUnreadableChunks`
    // a chunk whose audio cannot be decoded (or only in part) does not fail the
    // merge: it is kept aside under its own name and answered with why; a
    // single such chunk fails the merge, named, instead of becoming the audio
    // file. Throws RecordingError (mergeFailure), naming the cause and keeping
    // every chunk, when the chunks cannot be joined; the file system's error
    // when the single chunk cannot be moved.
    static MergedAudio mergeChunks(const std::vector<std::filesystem::path>& chunks,
                                   const std::filesystem::path& output, bool skipUnreadableChunks = false,
                                   const MergedChunksRecorder& recordMerged = {}, FileOperations* files = nullptr);

    // The finalising tasks started so far, for tests and for quitting.
    bool isFinalizing() const;
    // Waits, until `deadline` at the latest, for the finalising tasks to end; true when none
    // runs. Main thread (the tasks hand their changes to it).
    bool waitForFinalizing(std::chrono::steady_clock::time_point deadline);
    // Whether the meeting with `id` is being finalised now. Any thread.
    bool isFinalizing(const QUuid& id) const;

signals:
    void stateChanged();
    void currentMeetingChanged();
    void storageWarningChanged();
    void systemAudioFailureChanged();
    void microphoneFailureChanged();
    // The recording stopped on its own; `message` says why.
    void recordingFailed(const QString& message);

private:
    // What the transcription of one chunk gave: its pieces, or the failure that left it without.
    struct ChunkResult {
        std::filesystem::path chunk;
        double offset = 0.0;
        TimedPieces pieces;
        std::exception_ptr failure;
    };
    struct ClosedChunk {
        std::filesystem::path url;
        double offset = 0.0;
        QFuture<ChunkResult> task;  // transcription and live append; never fails
    };
    struct FinalizeInput {
        std::vector<std::filesystem::path> chunks;
        std::vector<QFuture<ChunkResult>> tasks;
        // Chunks not yet transcribed, with their offsets (none known: measured first).
        std::vector<std::pair<std::filesystem::path, std::optional<double>>> untranscribed;
        Meeting meeting;
        bool recovering = false;
    };

    std::unique_ptr<AudioRecorder> makeRecorder(const std::filesystem::path& url);
    double captureNow() const;
    void startTimers();
    void stopTimers();
    void startDurationTimer();
    // Adds to `duration` the whole duration ticks that have passed since the
    // last one counted, and at least `minimum`; the part of a tick still
    // running is left for the next count. Answers how many were added.
    std::int64_t countDurationTicks(std::int64_t minimum);
    void checkSystemAudio();
    void updateMeter();
    void rotateChunk();
    void failRecording(const QString& message);
    // Ends the recording because a chunk could not be written: as Stop would,
    // with `reason` carried to the meeting.
    void failWriting(const QString& reason);
    // The reason to stop for when `recorder` could not write its file; empty when it could.
    QString writeFailureReason(const AudioRecorder& recorder) const;
    QFuture<ChunkResult> startChunkTask(const std::filesystem::path& chunk, double offset,
                                        const std::filesystem::path& folder);
    // Closes the open chunk and hands it to transcription; answers why it could
    // not be written, empty when it could.
    QString closeCurrentChunk();
    // Has the chunk just closed flushed to disk in the background, with the
    // folder that names it (and, for the meeting's first chunk, the folder that
    // names the meeting's folder), so a power cut loses at most the open chunk.
    void flushClosedChunk(const std::filesystem::path& chunk, bool firstOfMeeting);
    void setState(RecordingState state);
    void finishStop(Meeting handed);
    void startFinalizing(FinalizeInput input);
    void finalizeRecording(FinalizeInput input);
    // Applies `change` on the main thread to the library's current entry of the
    // meeting (the handed value when the library has none) and saves it.
    void changeInLibrary(const Meeting& handed, const std::function<void(Meeting&)>& change);
    // Stores in the meeting's record which chunks its "audio.m4a" (of `audioBytes`) holds,
    // or, with no names, that none is left to remove. With `onDisk` the record is written
    // and flushed before this returns; otherwise it is saved in the background.
    void recordMergedChunks(const Meeting& handed, const QStringList& names, std::int64_t audioBytes, bool onDisk);
    // The launch's part of that: removes the chunks named in the records of the library's
    // meetings that a kill left beside their "audio.m4a". Main thread.
    void removeMergedChunksLeftBehind();
    FileOperations& files() const;

    Dependencies deps_;
    RecordingState state_ = RecordingState::idle;
    double duration_ = 0.0;
    // Where the last duration tick counted ended, on the timers' clock.
    TimerScheduler::Clock::time_point durationCountedTo_;
    bool storageWarning_ = false;
    std::optional<Meeting> currentMeeting_;
    QString pendingTitle_;
    QString pendingAttendees_;
    QString lastError_;
    // Why the files of the running recording could not be written; handed to the meeting at stop.
    QString writeFailure_;
    QString systemAudioFailure_;
    QString microphoneFailure_;
    std::shared_ptr<AudioCaptureSource> capture_;
    // The capture time at which the recording started, and its pauses so far.
    double startedAt_ = 0.0;
    PausedSpans pauses_;
    std::unique_ptr<AudioRecorder> audioRecorder_;
    std::unique_ptr<RepeatingTimer> durationTimer_;
    std::unique_ptr<RepeatingTimer> meterTimer_;
    std::unique_ptr<RepeatingTimer> chunkTimer_;
    std::vector<std::filesystem::path> chunkURLs_;
    std::vector<ClosedChunk> closedChunks_;
    double closedSeconds_ = 0.0;  // audio in the closed chunks: the open chunk's offset
    QThreadPool finalizePool_;
    mutable std::mutex finalizingLock_;
    QSet<QUuid> finalizing_;  // guarded by finalizingLock_
    std::unique_ptr<FileFlusher> chunkFlusher_;  // last: it uses `files()`
};

}  // namespace tandro
