#include "pipeline/recording_engine.h"

#include "account/analytics_service.h"
#include "core/audio_level_monitor.h"
#include "core/duration_monitor.h"
#include "core/file_storage_service.h"
#include "core/meeting_file_problem.h"
#include "core/meeting_library.h"
#include "core/recording_stop_reason.h"
#include "pipeline/failure_description.h"
#include "pipeline/meeting_capture_source.h"
#include "pipeline/recording_error.h"
#include "pipeline/summarization_service.h"
#include "pipeline/transcript_failure_reason.h"
#include "pipeline/transcript_file_error.h"
#include "pipeline/unfinished_meeting_service.h"
#include "pipeline/transcription_service.h"
#include "platform/audio_recording/audio_chunk_merger.h"
#include "platform/audio_recording/audio_file_samples.h"
#include "platform/audio_recording/audio_recorder.h"
#include "platform/console/console_log.h"
#include "platform/defaults/user_defaults.h"
#include "platform/files/atomic_file.h"
#include "platform/files/file_fingerprint.h"
#include "platform/files/file_flusher.h"
#include "platform/files/file_operations.h"
#include "platform/files/unreadable_file.h"
#include "platform/main_actor/main_actor.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

namespace tandro {

namespace fs = std::filesystem;

namespace {

constexpr char kFinalize[] = "Finalize";
constexpr char kAudioFileName[] = "audio.m4a";
constexpr char kTranscriptFileName[] = "transcript.md";

std::optional<std::int64_t> freeBytesOfVolume(const fs::path& folder) {
    // The root may not exist yet: ask about the nearest folder that does.
    fs::path probe = folder;
    std::error_code error;
    while (!probe.empty() && !fs::exists(probe, error)) {
        if (probe == probe.parent_path()) break;
        probe = probe.parent_path();
    }
    const fs::space_info space = fs::space(probe.empty() ? fs::path("/") : probe, error);
    if (error || space.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(space.available);
}

// The index of a chunk file's name ("chunk_<n>.m4a", n without leading zeros);
// nothing for any other name.
std::optional<long long> chunkIndex(const std::string& name) {
    if (name.size() <= 10 || name.rfind("chunk_", 0) != 0 || name.substr(name.size() - 4) != ".m4a") return std::nullopt;
    const std::string digits = name.substr(6, name.size() - 10);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    if (digits.size() > 15) return std::nullopt;
    return std::stoll(digits);
}

// The chunk files of a folder by index ("chunk_<n>.m4a"), in index order.
std::vector<fs::path> chunkFilesOf(const fs::path& folder) {
    std::map<long long, fs::path> byIndex;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (const std::optional<long long> index = chunkIndex(entry.path().filename().string())) {
            byIndex.emplace(*index, entry.path());
        }
    }
    std::vector<fs::path> files;
    for (auto& [index, path] : byIndex) files.push_back(path);
    return files;
}

std::optional<QString> readUtf8File(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    if (stream.bad()) return std::nullopt;
    return QString::fromUtf8(bytes.str());
}

}  // namespace

RecordingEngine& RecordingEngine::shared() {
    static RecordingEngine* engine = [] {
        Dependencies deps;
        deps.storage = &FileStorageService::shared();
        deps.library = &MeetingLibrary::shared();
        deps.transcription = &TranscriptionService::shared();
        deps.timers = &MainLoopTimerScheduler::shared();
        deps.makeCaptureSource = [] { return MeetingCaptureSource::make(UserDefaults::standard()); };
        deps.summarize = [](const Meeting& meeting, const QString& transcript) {
            SummarizationService::summarize(meeting, transcript);
        };
        deps.trackRecordingCompleted = [](std::int64_t seconds, std::int64_t words) {
            AnalyticsService::shared().trackRecordingCompleted(seconds, words);
        };
        deps.awaitingModel = [](const Meeting& meeting) {
            runOnMain([meeting] { UnfinishedMeetingService::shared().retryIfModelReady(meeting); });
        };
        auto* created = new RecordingEngine(std::move(deps));  // lives as long as the process
        if (auto* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, created, [created] { created->prepareForQuit(); });
        }
        return created;
    }();
    return *engine;
}

RecordingEngine::RecordingEngine(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
    if (!deps_.freeBytes) deps_.freeBytes = &freeBytesOfVolume;
    if (!deps_.now) deps_.now = [] { return Clock::now(); };
    if (!deps_.timers) deps_.timers = &MainLoopTimerScheduler::shared();
    if (!deps_.durationMonitor) deps_.durationMonitor = &DurationMonitor::shared();
    if (!deps_.levelMonitor) deps_.levelMonitor = &AudioLevelMonitor::shared();
    if (!deps_.trackRecordingCompleted) deps_.trackRecordingCompleted = [](std::int64_t, std::int64_t) {};
    finalizePool_.setMaxThreadCount(4);
    chunkFlusher_ = std::make_unique<FileFlusher>(files(), [](const fs::path& name, const std::error_code& error) {
        consoleLog("Recording", "Could not flush " + name.string() + " to disk: " + error.message());
    });
}

RecordingEngine::~RecordingEngine() {
    stopTimers();
    if (audioRecorder_) audioRecorder_->stop();
    if (capture_) capture_->stop();
    waitForPool(finalizePool_);
}

bool RecordingEngine::isFinalizing() const {
    return finalizePool_.activeThreadCount() > 0;
}

bool RecordingEngine::waitForFinalizing(std::chrono::steady_clock::time_point deadline) {
    return waitForPool(finalizePool_, deadline);
}

bool RecordingEngine::isFinalizing(const QUuid& id) const {
    std::lock_guard lock(finalizingLock_);
    return finalizing_.contains(id);
}

void RecordingEngine::setState(RecordingState state) {
    state_ = state;
    emit stateChanged();
}

void RecordingEngine::setCurrentMeetingTitle(const QString& title) {
    if (!currentMeeting_) return;
    currentMeeting_->title = title;
    emit currentMeetingChanged();
}

// ---------------------------------------------------------------------------
// Start, pause, resume, bookmarks, quick notes

QStringList RecordingEngine::parseAttendees(const QString& text) {
    QStringList names;
    for (const QString& piece : text.split(u',', Qt::SkipEmptyParts)) {
        qsizetype first = 0;
        qsizetype last = piece.size();
        while (first < last && (piece[first] == u' ' || piece[first] == u'\t')) ++first;
        while (last > first && (piece[last - 1] == u' ' || piece[last - 1] == u'\t')) --last;
        names.append(piece.mid(first, last - first));
    }
    return names;
}

QString RecordingEngine::defaultMeetingTitle() const {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(deps_.now().time_since_epoch()).count());
    return QStringLiteral("Meeting \u2014 ") + QLocale().toString(now, QStringLiteral("MMM d 'at' h:mm AP"));
}

void RecordingEngine::checkStorage() {
    const std::optional<std::int64_t> free = deps_.freeBytes(deps_.storage->rootURL());
    // A failed query leaves no warning from an earlier check standing.
    const bool warning = free.has_value() && *free < kMinimumFreeBytes;
    if (warning != storageWarning_) {
        storageWarning_ = warning;
        emit storageWarningChanged();
    }
}

std::unique_ptr<AudioRecorder> RecordingEngine::makeRecorder(const fs::path& url) {
    // The sound of the pauses so far may still come (a source that held it back): it stays out.
    auto recorder = std::make_unique<AudioRecorder>(url, AudioRecorderSettings{}, capture_, pauses_);
    recorder->setMeteringEnabled(true);
    // A fragment that cannot be written (every half second) ends the recording
    // at once, not only when its chunk closes.
    QPointer<RecordingEngine> self(this);
    recorder->setWriteFailureHandler([self, url] {
        runOnMain([self, url] {
            if (!self || !self->audioRecorder_ || self->audioRecorder_->url() != url) return;
            if (self->state_ == RecordingState::idle) return;
            self->failWriting(self->writeFailureReason(*self->audioRecorder_));
        });
    });
    return recorder;
}

double RecordingEngine::captureNow() const {
    if (deps_.captureClock) return deps_.captureClock();
    return std::chrono::duration<double>(deps_.timers->now().time_since_epoch()).count();
}

double RecordingEngine::elapsedSeconds() const {
    if (!currentMeeting_) return 0.0;
    return pauses_.keptBetween(startedAt_, captureNow());
}

QString RecordingEngine::writeFailureReason(const AudioRecorder& recorder) const {
    const std::optional<std::error_code> error = recorder.writeError();
    return error ? writeFailureStopReason(*error, duration_) : QString();
}

void RecordingEngine::start(const std::optional<QString>& title, const QStringList& attendees) {
    if (state_ != RecordingState::idle) return;

    checkStorage();
    if (storageWarning_) throw RecordingError(RecordingError::Code::storageCritical);

    QString meetingTitle;
    if (title && !title->isEmpty()) {
        meetingTitle = *title;
    } else if (!pendingTitle_.isEmpty()) {
        meetingTitle = pendingTitle_;
    } else {
        meetingTitle = defaultMeetingTitle();
    }
    QStringList meetingAttendees = attendees;
    if (attendees.isEmpty() && !pendingAttendees_.isEmpty()) meetingAttendees = parseAttendees(pendingAttendees_);

    const fs::path folder = deps_.storage->createMeetingFolder(meetingTitle);
    const fs::path firstChunk = folder / "chunk_0.m4a";

    capture_ = deps_.makeCaptureSource();
    // A microphone lost mid-recording ends the recording as Stop would, with its reason.
    QPointer<RecordingEngine> self(this);
    std::weak_ptr<AudioCaptureSource> failedSource = capture_;
    capture_->setFailureHandler([self, failedSource](const std::string& reason) {
        runOnMain([self, failedSource, reason] {
            if (!self || !self->capture_ || self->capture_ != failedSource.lock()) return;
            self->failRecording(QString::fromStdString(reason));
        });
    });
    pauses_ = {};
    std::unique_ptr<AudioRecorder> recorder;
    try {
        recorder = makeRecorder(firstChunk);
    } catch (...) {
        capture_.reset();
        throw;
    }
    // The meeting's time starts as the source does (a mixed source starts its own with it).
    startedAt_ = captureNow();
    if (!recorder->record()) {
        // A denied or busy microphone: no recording that captures nothing.
        const std::string reason = recorder->lastError();
        recorder->stop();
        std::error_code ignored;
        fs::remove(firstChunk, ignored);
        capture_->stop();
        capture_.reset();
        throw AudioCaptureError(reason.empty() ? "Could not start recording from the microphone." : reason);
    }
    audioRecorder_ = std::move(recorder);
    chunkURLs_ = {firstChunk};
    closedChunks_.clear();
    closedSeconds_ = 0.0;
    lastError_.clear();
    writeFailure_.clear();

    Meeting meeting;
    meeting.id = QUuid::createUuid();
    meeting.title = meetingTitle;
    meeting.date = deps_.now();
    meeting.durationSeconds = 0;
    meeting.attendees = meetingAttendees;
    meeting.folderURL = folder;
    meeting.status = MeetingStatus::recording;
    meeting.transcriptionModel = QString::fromLatin1(kDefaultTranscriptionModel);
    meeting.llmModel = QString::fromLatin1(kDefaultLLMModel);

    // Written now so that a recording cut short is found again at the next launch.
    try {
        deps_.storage->writeMetadata(meeting);
    } catch (const std::exception& failure) {
        consoleLog("Recording", std::string("metadata not saved at start: ") + failure.what());
    }

    currentMeeting_ = meeting;
    emit currentMeetingChanged();
    duration_ = 0.0;
    setState(RecordingState::recording);
    startTimers();
    checkSystemAudio();  // a monitor that could not start at all is known already

    if (TranscriptionService* transcription = deps_.transcription) {
        runInBackground([transcription] {
            transcription->requestSpeechAuthorizationAsync();
            transcription->preload();
        });
    }
}

void RecordingEngine::pause() {
    if (state_ != RecordingState::recording) return;
    const double at = captureNow();
    pauses_.pause(at);
    if (audioRecorder_) audioRecorder_->pause(at);
    // Whole ticks recorded but not yet counted (their tick is late) count before the clock stands.
    if (countDurationTicks(0) > 0) deps_.durationMonitor->setSeconds(duration_);
    if (durationTimer_) durationTimer_->invalidate();
    setState(RecordingState::paused);
}

void RecordingEngine::resume() {
    if (state_ != RecordingState::paused) return;
    const double at = captureNow();
    pauses_.resume(at);
    if (audioRecorder_) audioRecorder_->resume(at);
    startDurationTimer();
    setState(RecordingState::recording);
}

void RecordingEngine::addBookmark(const QString& note) {
    if (!currentMeeting_) return;
    currentMeeting_->bookmarks.append(
        Bookmark{QUuid::createUuid(), static_cast<std::int64_t>(std::trunc(elapsedSeconds())), note});
    emit currentMeetingChanged();
}

void RecordingEngine::addQuickNote(const QString& text) {
    const QString trimmed = text.trimmed();
    if (!currentMeeting_ || trimmed.isEmpty()) return;
    currentMeeting_->quickNotes.append(
        QuickNote{QUuid::createUuid(), static_cast<std::int64_t>(std::trunc(elapsedSeconds())), trimmed});
    emit currentMeetingChanged();
}

// ---------------------------------------------------------------------------
// Timers, level meter, chunk rotation

void RecordingEngine::startDurationTimer() {
    // A new count: the part of a tick that ran before a pause is not carried over.
    durationCountedTo_ = deps_.timers->now();
    QPointer<RecordingEngine> self(this);
    durationTimer_ = deps_.timers->scheduleRepeating(TimerScheduler::Interval(kDurationTick), [self] {
        if (!self) return;
        // A tick that came late counts every tick it stands for: the timer does
        // not make up the ones missed while the main thread was held.
        self->countDurationTicks(1);
        self->deps_.durationMonitor->setSeconds(self->duration_);
        self->checkSystemAudio();
    });
}

std::int64_t RecordingEngine::countDurationTicks(std::int64_t minimum) {
    using std::chrono::nanoseconds;
    constexpr nanoseconds tick = std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(kDurationTick));
    const nanoseconds elapsed = deps_.timers->now() - durationCountedTo_;
    const std::int64_t ticks = std::max(minimum, elapsed < nanoseconds::zero() ? 0 : std::int64_t(elapsed / tick));
    durationCountedTo_ += ticks * tick;
    duration_ += double(ticks) * kDurationTick;
    return ticks;
}

void RecordingEngine::checkSystemAudio() {
    const QString microphone = capture_ ? QString::fromStdString(capture_->microphoneFailure()) : QString();
    if (microphone != microphoneFailure_) {
        microphoneFailure_ = microphone;
        emit microphoneFailureChanged();
    }
    const QString failure = capture_ ? QString::fromStdString(capture_->systemAudioFailure()) : QString();
    if (failure == systemAudioFailure_) return;
    systemAudioFailure_ = failure;
    emit systemAudioFailureChanged();
}

void RecordingEngine::startTimers() {
    startDurationTimer();
    QPointer<RecordingEngine> self(this);
    meterTimer_ = deps_.timers->scheduleRepeating(TimerScheduler::Interval(kMeterTick), [self] {
        if (self) self->updateMeter();
    });
    chunkTimer_ = deps_.timers->scheduleRepeating(TimerScheduler::Interval(kChunkInterval), [self] {
        if (self) self->rotateChunk();
    });
}

void RecordingEngine::stopTimers() {
    for (auto* timer : {&durationTimer_, &meterTimer_, &chunkTimer_}) {
        if (*timer) (*timer)->invalidate();
        timer->reset();
    }
}

float RecordingEngine::meterLevel(float averagePower) {
    const float level = std::min((averagePower + 60.0f) / 60.0f, 1.0f);
    return level < 0.0f ? 0.0f : level;
}

void RecordingEngine::updateMeter() {
    float level = 0.0f;
    if (audioRecorder_ && state_ == RecordingState::recording) {
        audioRecorder_->updateMeters();
        level = meterLevel(audioRecorder_->averagePower(0));
    }
    deps_.levelMonitor->setLevel(level);
}

QFuture<RecordingEngine::ChunkResult> RecordingEngine::startChunkTask(const fs::path& chunk, double offset,
                                                                     const fs::path& folder) {
    TranscriptionService* transcription = deps_.transcription;
    FileStorageService* storage = deps_.storage;
    // The live append belongs to the task, so whoever waits for the task also
    // waits for its text to be in "transcript.md".
    return runInBackground([transcription, storage, chunk, offset, folder]() -> ChunkResult {
        ChunkResult result{chunk, offset, {}, nullptr};
        try {
            if (transcription) result.pieces = transcription->transcribe(chunk, offset);
        } catch (...) {
            consoleLog("ChunkTranscription", "Failed at offset " + std::to_string(static_cast<long long>(offset)) +
                                                 "s: " + failureDescription(std::current_exception()));
            result.failure = std::current_exception();
            return result;
        }
        if (!result.pieces.empty()) {
            storage->appendTranscript(TranscriptionService::formatTranscript(result.pieces), folder);
        }
        return result;
    });
}

QString RecordingEngine::closeCurrentChunk() {
    if (!audioRecorder_ || chunkURLs_.empty()) return {};
    audioRecorder_->stop();
    const QString failure = writeFailureReason(*audioRecorder_);
    const double length = audioRecorder_->currentTime();
    const fs::path closed = chunkURLs_.back();
    const double offset = closedSeconds_;
    closedSeconds_ += length;
    audioRecorder_.reset();
    flushClosedChunk(closed, chunkURLs_.size() == 1);
    closedChunks_.push_back(ClosedChunk{closed, offset, startChunkTask(closed, offset, currentMeeting_->folderURL)});
    return failure;
}

void RecordingEngine::flushClosedChunk(const fs::path& chunk, bool firstOfMeeting) {
    // Off the main thread: the disk may take its time, and the next chunk is
    // already being written meanwhile.
    std::vector<fs::path> folders{folderOf(chunk)};
    if (firstOfMeeting) folders.push_back(folderOf(folders.front()));
    chunkFlusher_->flush(chunk, std::move(folders));
}

void RecordingEngine::rotateChunk() {
    if (!currentMeeting_ || state_ != RecordingState::recording) return;
    // A failure of the open chunk not reported yet ends the recording before another chunk is made.
    if (audioRecorder_) {
        if (const QString reason = writeFailureReason(*audioRecorder_); !reason.isEmpty()) {
            failWriting(reason);
            return;
        }
    }

    const fs::path next = currentMeeting_->folderURL / ("chunk_" + std::to_string(chunkURLs_.size()) + ".m4a");
    std::unique_ptr<AudioRecorder> recorder;
    try {
        recorder = makeRecorder(next);
    } catch (const AudioRecorderError& failure) {
        // The folder is gone, the disk is full or read-only: the file cannot be made.
        consoleLog("Recording", failure.what());
        failWriting(writeFailureStopReason(failure.code(), duration_));
        return;
    } catch (const std::exception& failure) {
        failRecording(QString::fromUtf8(failure.what()));
        return;
    }
    if (!recorder->record()) {
        const std::string reason = recorder->lastError();
        recorder->stop();
        std::error_code ignored;
        fs::remove(next, ignored);
        failRecording(QString::fromStdString(reason));
        return;
    }
    // The next recorder took the source's sink over from the open one in one
    // step, so no block falls between the two files. Each chunk is handed to
    // transcription exactly once, right after it closes.
    const QString closingFailure = closeCurrentChunk();
    audioRecorder_ = std::move(recorder);
    chunkURLs_.push_back(next);
    // The chunk could not be finished on disk: what was written before stays, nothing more is tried.
    if (!closingFailure.isEmpty()) failWriting(closingFailure);
}

void RecordingEngine::failWriting(const QString& reason) {
    writeFailure_ = reason;
    failRecording(reason);
}

void RecordingEngine::failRecording(const QString& message) {
    // Capture cannot go on: keep what was recorded and finalise it.
    consoleLog("Recording", "Stopped: " + message.toStdString());
    lastError_ = message;
    const bool capturedNothing = currentMeeting_ && closedChunks_.empty() && chunkURLs_.size() <= 1 &&
                                 (!audioRecorder_ || audioRecorder_->currentTime() == 0.0);
    if (capturedNothing && (state_ == RecordingState::recording || state_ == RecordingState::paused)) {
        // The microphone never delivered (it is opened in the background and
        // could not be): as when starting fails, no meeting that holds nothing.
        stopTimers();
        if (audioRecorder_) audioRecorder_->stop();
        audioRecorder_.reset();
        if (capture_) capture_->stop();
        capture_.reset();
        std::error_code ignored;
        fs::remove_all(currentMeeting_->folderURL, ignored);
        writeFailure_.clear();
        chunkURLs_.clear();
        currentMeeting_.reset();
        emit currentMeetingChanged();
        setState(RecordingState::idle);
        checkSystemAudio();
        duration_ = 0.0;
        deps_.durationMonitor->setSeconds(0.0);
    } else {
        stop();
    }
    emit recordingFailed(message);
}

// ---------------------------------------------------------------------------
// Stop and quitting

void RecordingEngine::stop() {
    if (state_ != RecordingState::recording && state_ != RecordingState::paused) return;
    if (!currentMeeting_) return;
    Meeting handed = *currentMeeting_;
    // The meeting's length is its time on the capture clock less the pauses, as its audio's is:
    // a tick running when a pause began, or one held up, leaves nothing out of it.
    handed.durationSeconds = static_cast<std::int64_t>(std::trunc(elapsedSeconds()));

    stopTimers();
    std::vector<std::pair<fs::path, std::optional<double>>> untranscribed;
    // The source stops first: what it still holds back reaches the open chunk before it closes.
    if (capture_) capture_->stop();
    if (audioRecorder_) {
        audioRecorder_->stop();
        // The last chunk could not be written either: the meeting says so.
        if (writeFailure_.isEmpty()) {
            writeFailure_ = writeFailureReason(*audioRecorder_);
            if (!writeFailure_.isEmpty()) consoleLog("Recording", "Last chunk not written: " + writeFailure_.toStdString());
        }
        untranscribed.emplace_back(chunkURLs_.back(), closedSeconds_);
        closedSeconds_ += audioRecorder_->currentTime();
        audioRecorder_.reset();
        flushClosedChunk(chunkURLs_.back(), chunkURLs_.size() == 1);
    }
    capture_.reset();

    handed.status = MeetingStatus::transcribing;
    if (!pendingTitle_.isEmpty()) handed.title = pendingTitle_;
    // A recording whose files could not be written carries why it ended early.
    if (!writeFailure_.isEmpty()) handed.failureReason = writeFailure_;
    writeFailure_.clear();

    FinalizeInput input;
    input.chunks = chunkURLs_;
    for (ClosedChunk& chunk : closedChunks_) input.tasks.push_back(chunk.task);
    closedChunks_.clear();
    input.untranscribed = std::move(untranscribed);
    input.meeting = handed;

    currentMeeting_.reset();
    emit currentMeetingChanged();
    setState(RecordingState::idle);
    checkSystemAudio();
    duration_ = 0.0;
    deps_.durationMonitor->setSeconds(0.0);
    pendingTitle_.clear();
    pendingAttendees_.clear();

    if (deps_.library) deps_.library->addMeeting(handed);
    deps_.trackRecordingCompleted(handed.durationSeconds, 0);
    startFinalizing(std::move(input));
}

void RecordingEngine::prepareForQuit(std::optional<std::chrono::steady_clock::time_point> quitDeadline) {
    if (state_ != RecordingState::recording && state_ != RecordingState::paused) return;
    if (!currentMeeting_) return;
    Meeting meeting = *currentMeeting_;
    stopTimers();
    // What the user typed (title, quick notes) and the length are saved before
    // anything else, so nothing after this can lose them.
    meeting.durationSeconds = static_cast<std::int64_t>(std::trunc(elapsedSeconds()));
    if (!pendingTitle_.isEmpty()) meeting.title = pendingTitle_;
    try {
        deps_.storage->writeMetadata(meeting);
    } catch (const std::exception& failure) {
        consoleLog("Recording", std::string("metadata not saved at quit: ") + failure.what());
    }
    // The sound before the quit is still on its way through the sound system for the input's
    // latency: it reaches the open chunk before capture stops, within a bounded wait (a device
    // that stopped answering does not hold the quit for longer).
    if (capture_ && audioRecorder_ && state_ == RecordingState::recording) {
        const double lag = std::clamp(capture_->inputLatency(), 0.0, kQuitDrainLimit);
        const double target = audioRecorder_->currentTime() + lag;
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(std::min(2.0 * lag + 0.5, kQuitDrainLimit)));
        if (quitDeadline) deadline = std::min(deadline, *quitDeadline);
        while (audioRecorder_->currentTime() < target && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The quit does not wait longer (a machine too busy to bring the sound through in time);
        // what it leaves out is said.
        if (const double missing = target - audioRecorder_->currentTime(); missing > 0.0) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.2f", missing);
            consoleLog("Recording", std::string(kQuitLeftOutPrefix) + seconds + kQuitLeftOutSuffix);
        }
    }
    if (capture_) capture_->stop();  // first, so that what it holds back reaches the open chunk
    if (audioRecorder_) {
        audioRecorder_->stop();  // the open chunk becomes a complete file
        audioRecorder_.reset();
        // The process ends next: the last chunk reaches the disk first, within a bound.
        flushClosedChunk(chunkURLs_.back(), chunkURLs_.size() == 1);
        auto flushBound = std::chrono::duration_cast<std::chrono::milliseconds>(kQuitFlushLimit);
        if (quitDeadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *quitDeadline - std::chrono::steady_clock::now());
            flushBound = std::clamp(left, std::chrono::milliseconds(0), flushBound);
        }
        if (!chunkFlusher_->waitUntilFlushed(flushBound)) {
            consoleLog("Recording", "The last chunk was not yet flushed to disk at quit");
        }
    }
    capture_.reset();
    // Chunk transcriptions still running are dropped with the process; the
    // recovery at the next launch transcribes every chunk again.
    closedChunks_.clear();
    currentMeeting_.reset();
    emit currentMeetingChanged();
    setState(RecordingState::idle);
    checkSystemAudio();
    duration_ = 0.0;
}

int RecordingEngine::recoverInterruptedRecordings() {
    removeMergedChunksLeftBehind();
    int found = 0;
    // Only folders without their audio file are looked at closer: the others
    // are finished, and the listing reads no file of theirs. Beside a finished
    // audio file, a merge's hidden leftover that a power cut kept goes.
    const auto unfinished = [this](const fs::path& folder) {
        const fs::path audio = folder / kAudioFileName;
        std::error_code error;
        if (!fs::exists(audio, error)) return true;
        if (AudioChunkMerger::removeLeftover(audio, &files())) {
            consoleLog(kFinalize, "Removed what an interrupted merge left beside " + audio.string());
        }
        return false;
    };
    for (const fs::path& folder : deps_.storage->listMeetingFolders(unfinished)) {
        if (currentMeeting_ && currentMeeting_->folderURL == folder) continue;
        std::error_code error;
        if (fs::exists(folder / kAudioFileName, error)) continue;
        std::vector<fs::path> chunks = chunkFilesOf(folder);
        if (chunks.empty()) continue;
        ++found;

        std::optional<Meeting> meeting;
        if (deps_.library) {
            for (const Meeting& listed : deps_.library->meetings()) {
                if (listed.folderURL == folder) {
                    meeting = listed;
                    break;
                }
            }
        }
        if (!meeting) {
            if (deps_.library) meeting = deps_.library->loadMeeting(folder);
            if (!meeting) {
                Meeting made;
                made.id = QUuid::createUuid();
                made.title = QString::fromStdString(folder.filename().string());
                made.date = deps_.now();
                made.folderURL = folder;
                made.transcriptionModel = QString::fromLatin1(kDefaultTranscriptionModel);
                made.llmModel = QString::fromLatin1(kDefaultLLMModel);
                meeting = made;
            }
            meeting->status = MeetingStatus::transcribing;
            if (deps_.library) deps_.library->addMeeting(*meeting);
        }
        meeting->status = MeetingStatus::transcribing;
        if (deps_.library) deps_.library->updateMeeting(*meeting);
        consoleLog(kFinalize, "Recovering '" + meeting->title.toStdString() + "' from " +
                                  std::to_string(chunks.size()) + " chunk(s)");

        FinalizeInput input;
        input.chunks = chunks;
        for (const fs::path& chunk : chunks) input.untranscribed.emplace_back(chunk, std::nullopt);
        input.meeting = *meeting;
        input.recovering = true;
        startFinalizing(std::move(input));
    }
    return found;
}

// ---------------------------------------------------------------------------
// Finalising

void RecordingEngine::startFinalizing(FinalizeInput input) {
    {
        std::lock_guard lock(finalizingLock_);
        finalizing_.insert(input.meeting.id);
    }
    startInPool(finalizePool_, [this, input = std::move(input)]() mutable {
        const Meeting handed = input.meeting;
        try {
            finalizeRecording(std::move(input));
        } catch (...) {
            if (TranscriptionService::endedByQuit(std::current_exception())) {
                // The application quits: the folder keeps its chunks and the meeting its
                // status, and the next launch finalises it again.
                consoleLog(kFinalize, "Left for the next launch: the application quits");
                std::lock_guard lock(finalizingLock_);
                finalizing_.remove(handed.id);
                return;
            }
            const std::string description = failureDescription(std::current_exception());
            consoleLog(kFinalize, "Failed: " + description);
            // A recording that ended early because its files could not be written
            // failed for that reason (a full disk fails the merge too); any other
            // failure is named as it is.
            const QString reason = isRecordingStopReason(handed.failureReason) ? handed.failureReason
                                                                              : QString::fromStdString(description);
            changeInLibrary(handed, [reason](Meeting& meeting) {
                meeting.status = MeetingStatus::failed;
                meeting.failureReason = reason;
            });
        }
        std::lock_guard lock(finalizingLock_);
        finalizing_.remove(handed.id);
    });
}

void RecordingEngine::changeInLibrary(const Meeting& handed, const std::function<void(Meeting&)>& change) {
    MeetingLibrary* library = deps_.library;
    if (!library) return;
    // Changes the library's current entry, so the title, attendees and other
    // edits made since stop are kept.
    runOnMainAndWait([library, &handed, &change] { library->changeMeeting(handed, change); });
}

FileOperations& RecordingEngine::files() const {
    return deps_.files ? *deps_.files : FileOperations::system();
}

void RecordingEngine::recordMergedChunks(const Meeting& handed, const QStringList& names, std::int64_t audioBytes,
                                         bool onDisk) {
    Meeting recorded = handed;
    // The merged file, known by more than its size: a file of the user's of
    // the same size in its place later is not taken for it.
    QString fingerprint;
    if (!names.isEmpty()) {
        fingerprint = QString::fromStdString(fileFingerprint(handed.folderURL / kAudioFileName).value_or(""));
    }
    const auto record = [&](Meeting& meeting) {
        meeting.mergedChunks = names;
        meeting.mergedAudioBytes = names.isEmpty() ? 0 : audioBytes;
        meeting.mergedAudioFingerprint = fingerprint;
        recorded = meeting;
    };
    if (deps_.library) {
        changeInLibrary(handed, record);
        if (!onDisk) return;  // the library's save writes it
        // The saves started before this one land first, so none puts an older record back.
        deps_.library->waitForPendingSaves();
    } else {
        record(recorded);
    }
    if (!deps_.storage) return;
    try {
        // Written atomically: flushed to disk with its name before this returns.
        deps_.storage->writeMetadata(recorded);
    } catch (const std::exception& failure) {
        // The chunks still go: their audio is on disk in the merged file. Only a kill
        // during their removal would leave some behind for good.
        consoleLog(kFinalize, std::string("Could not record the merged chunks: ") + failure.what());
    }
}

void RecordingEngine::removeMergedChunksLeftBehind() {
    if (!deps_.library) return;
    const QList<Meeting> meetings = deps_.library->meetings();
    for (const Meeting& meeting : meetings) {
        if (meeting.mergedChunks.isEmpty() || isFinalizing(meeting.id)) continue;
        if (currentMeeting_ && currentMeeting_->id == meeting.id) continue;
        const fs::path audio = meeting.folderURL / kAudioFileName;
        // Only beside the very file their audio went into: a regular file of the size and
        // the fingerprint recorded (a record of an older version holds its size alone).
        std::error_code error;
        const bool sameAudio =
            fs::is_regular_file(fs::symlink_status(audio, error)) && meeting.mergedAudioBytes > 0 &&
            fs::file_size(audio, error) == static_cast<std::uintmax_t>(meeting.mergedAudioBytes) && !error &&
            (meeting.mergedAudioFingerprint.isEmpty() ||
             fileFingerprint(audio) == std::optional(meeting.mergedAudioFingerprint.toStdString()));
        if (!sameAudio) {
            consoleLog(kFinalize, "Kept the chunks of '" + meeting.title.toStdString() +
                                      "': its audio.m4a is not the file they were merged into");
            continue;
        }
        int removed = 0;
        for (const QString& name : meeting.mergedChunks) {
            // Chunk names only, so a record can never point at another file.
            const std::string file = name.toStdString();
            if (!chunkIndex(file)) continue;
            const fs::path chunk = meeting.folderURL / file;
            if (!fs::is_regular_file(fs::symlink_status(chunk, error))) continue;
            if (!files().remove(chunk)) ++removed;
        }
        if (removed > 0) {
            consoleLog(kFinalize, "Removed " + std::to_string(removed) + " chunk(s) of '" + meeting.title.toStdString() +
                                      "' left behind after their merge");
        }
        Meeting done = meeting;
        done.mergedChunks.clear();
        done.mergedAudioBytes = 0;
        done.mergedAudioFingerprint.clear();
        deps_.library->updateMeeting(done);
    }
}

void RecordingEngine::finalizeRecording(FinalizeInput input) {
    const Meeting& handed = input.meeting;
    const fs::path folder = handed.folderURL;
    TranscriptionService* transcription = deps_.transcription;
    consoleLog(kFinalize, "Starting '" + handed.title.toStdString() + "' — " + std::to_string(input.tasks.size()) +
                              " pending chunk task(s)");

    // Chunks not transcribed during recording: the last one, or all of them when recovering.
    TimedPieces remaining;
    std::vector<std::exception_ptr> failures;  // of every chunk, to tell why no transcript came
    double measuredOffset = 0.0;
    for (const auto& [chunk, knownOffset] : input.untranscribed) {
        double offset = measuredOffset;
        if (knownOffset) {
            offset = *knownOffset;
        } else {
            try {
                // A chunk cut off by a crash counts with the audio that can be read of it.
                const AudioFileSamples::Result read =
                    AudioFileSamples::read(chunk, [](const float*, std::size_t) {}, true);
                if (read.sampleRate > 0) measuredOffset += double(read.samples) / read.sampleRate;
            } catch (const std::exception&) {
                // A chunk without a readable start holds no audio and adds no time.
            }
        }
        try {
            TimedPieces pieces = transcription ? transcription->transcribe(chunk, offset) : TimedPieces{};
            remaining.insert(remaining.end(), pieces.begin(), pieces.end());
        } catch (...) {
            failures.push_back(std::current_exception());
        }
    }
    consoleLog(kFinalize, "Last chunk transcribed: " + std::to_string(remaining.size()) + " segment(s)");

    // Waiting for each chunk task also waits for its live append, so none can
    // land after the full transcript below.
    TimedPieces all;
    for (QFuture<ChunkResult>& task : input.tasks) {
        task.waitForFinished();
        ChunkResult result = task.result();
        // A chunk that closed while the speech model was still on its way is tried once
        // more: the model may have arrived while the recording went on.
        if (result.failure && awaitsSpeechModel(result.failure) && transcription) {
            try {
                result.pieces = transcription->transcribe(result.chunk, result.offset);
                result.failure = nullptr;
            } catch (...) {
                result.failure = std::current_exception();
            }
        }
        all.insert(all.end(), result.pieces.begin(), result.pieces.end());
        if (result.failure) failures.push_back(result.failure);
    }
    all.insert(all.end(), remaining.begin(), remaining.end());
    // Chunks whose transcription the quit stopped leave holes in the text: the meeting is
    // finalised whole at the next launch instead, from the chunks kept as they are.
    if (transcription && transcription->isEndingWork()) {
        TranscriptionService::throwEndedByQuit();
    }
    consoleLog(kFinalize, "All segments assembled: " + std::to_string(all.size()) + " total");

    const std::vector<fs::path> chunks = input.chunks;
    // The reason a recording ended before the user stopped it; it stays with the meeting.
    const QString stopReason = isRecordingStopReason(handed.failureReason) ? handed.failureReason : QString();
    // Chunks cut short by a crash or by a failed write are merged as far as they can be read.
    const bool lenient = input.recovering || !stopReason.isEmpty();
    std::future<MergedAudio> merge = std::async(std::launch::async, [this, chunks, folder, lenient, handed] {
        // The meeting's record names the chunks the audio file holds before any of them is
        // removed, so the next launch removes those a kill left; once they are gone, it
        // names none.
        bool recorded = false;
        const auto record = [&](const QStringList& names, std::int64_t audioBytes) {
            recordMergedChunks(handed, names, audioBytes, /*onDisk=*/true);
            recorded = true;
        };
        MergedAudio merged = mergeChunks(chunks, folder / kAudioFileName, lenient, record, &files());
        if (recorded) recordMergedChunks(handed, {}, 0, /*onDisk=*/false);
        return merged;
    });
    MergedAudio merged;

    Meeting working = handed;
    const std::optional<WhisperModelType> loaded = transcription ? transcription->loadedModel() : std::nullopt;
    working.transcriptionModel = rawValue(loaded.value_or(WhisperModelType::tiny));
    // A recording cut short by a crash never had its length saved: it is the audio found.
    if (input.recovering && working.durationSeconds == 0) {
        working.durationSeconds = static_cast<std::int64_t>(std::trunc(measuredOffset));
    }
    changeInLibrary(handed, [model = working.transcriptionModel, seconds = working.durationSeconds](Meeting& meeting) {
        meeting.transcriptionModel = model;
        if (meeting.durationSeconds == 0) meeting.durationSeconds = seconds;
    });

    // Chunks that found no speech model leave holes in the text: such a meeting waits for the
    // model and is then transcribed whole from its audio, so no notes are made of part of it.
    const bool waitingForModel = std::any_of(failures.begin(), failures.end(),
                                             [](const std::exception_ptr& failure) { return awaitsSpeechModel(failure); });
    const QString live = readUtf8File(folder / kTranscriptFileName).value_or(QString());
    const bool early = !live.isEmpty() && !waitingForModel;
    consoleLog(kFinalize, "liveTranscript.count=" + std::to_string(live.size()) +
                              " startedEarly=" + (early ? "true" : "false"));
    // Every chunk's text is in `all` by now, so the notes are made from the
    // whole meeting in time order; the live text (which lacks the last chunk
    // and holds blocks in the order their chunks finished) only stands in when
    // the assembled transcript is empty.
    const QString full = TranscriptionService::formatTranscript(all);
    std::future<void> earlyNotes;

    // Whatever fails below, the notes started early and the merge are both
    // waited for before the outcome is settled, so the failed status is set last.
    auto settle = [&](std::exception_ptr failure) {
        if (merge.valid()) {
            try {
                merged = merge.get();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        if (earlyNotes.valid()) earlyNotes.wait();
        if (failure) std::rethrow_exception(failure);
    };

    // The transcript is on disk before the notes are asked for: the meeting
    // shows summarizing (and the user hears "Transcript ready") only once it is.
    consoleLog(kFinalize, "Full transcript: " + std::to_string(full.size()) + " chars — writing to disk");
    if (!full.isEmpty()) {
        std::optional<fs::path> kept;
        try {
            std::lock_guard appends(deps_.storage->liveTranscriptLock);
            kept = writeTranscriptFile(folder, full.toStdString());
        } catch (...) {
            settle(std::current_exception());
        }
        if (kept) {
            consoleLog(kFinalize, "kept the unreadable transcript as " + kept->string());
            const QString problem = meeting_file_problem::keptAside(QStringLiteral("transcript"),
                                                                    QString::fromStdString(kept->filename().string()));
            changeInLibrary(handed, [problem](Meeting& meeting) {
                meeting.fileProblem = meeting_file_problem::added(meeting.fileProblem, problem);
            });
        }
    }
    if (early && deps_.summarize) {
        earlyNotes = std::async(std::launch::async, [summarize = deps_.summarize, working,
                                                     text = full.isEmpty() ? live : full] { summarize(working, text); });
    }
    if (!full.isEmpty() && !waitingForModel) {
        // A meeting that failed before (its recovery ran again) has its transcript now.
        changeInLibrary(handed, [stopReason](Meeting& meeting) { meeting.failureReason = stopReason; });
        working.failureReason = stopReason;
        if (!early && deps_.summarize) {
            consoleLog(kFinalize, "Late summarize path — transcript length " + std::to_string(full.size()));
            deps_.summarize(working, full);
        }
    } else if (!early) {
        QString reason = transcriptFailureReason(failures);
        // A meeting waiting for the speech model keeps that reason, so it is transcribed once the model is there.
        if (!stopReason.isEmpty() && !awaitsSpeechModel(reason)) reason = stopReason;
        consoleLog(kFinalize, "No transcript — marking .failed: " + reason.toStdString());
        // The audio is complete before the meeting shows failed, so a later transcription
        // of the meeting finds its "audio.m4a".
        std::exception_ptr mergeFailure;
        try {
            settle(nullptr);
        } catch (...) {
            mergeFailure = std::current_exception();
        }
        changeInLibrary(handed, [reason](Meeting& meeting) {
            meeting.status = MeetingStatus::failed;
            meeting.failureReason = reason;
        });
        if (mergeFailure) std::rethrow_exception(mergeFailure);
        if (deps_.awaitingModel && awaitsSpeechModel(reason)) {
            working.status = MeetingStatus::failed;
            working.failureReason = reason;
            deps_.awaitingModel(working);
        }
    }

    consoleLog(kFinalize, "Awaiting audio merge...");
    settle(nullptr);
    if (!merged.kept.empty() || (input.recovering && merged.seconds)) {
        // The meeting names what is missing from its audio and where it is kept, and its length
        // is that of the audio there is: a recovered meeting's length was only measured or
        // guessed, and a chunk left out shortens any meeting.
        const std::optional<double> seconds = merged.seconds;
        const bool recovering = input.recovering;
        QStringList problems;
        for (const MergedAudio::KeptChunk& kept : merged.kept) {
            problems.append(meeting_file_problem::recordingChunkKeptAside(
                QString::fromStdString(kept.reason), QString::fromStdString(kept.keptAs.filename().string())));
        }
        changeInLibrary(handed, [problems, seconds, recovering](Meeting& meeting) {
            for (const QString& problem : problems) {
                meeting.fileProblem = meeting_file_problem::added(meeting.fileProblem, problem);
            }
            if (seconds) {
                const auto audio = static_cast<std::int64_t>(std::trunc(*seconds));
                meeting.durationSeconds = recovering ? audio : std::min(meeting.durationSeconds, audio);
            }
        });
    }
    consoleLog(kFinalize, merged.kept.empty()
                              ? "Audio merge complete — pipeline done"
                              : "Audio merge complete, " + std::to_string(merged.kept.size()) +
                                    " chunk(s) kept aside — pipeline done");
}

namespace {

// The system's error behind a failed merge as the user is told it: a missing file means the
// meeting's folder is gone only when the folder is; a chunk missing from a folder still there
// has no cause worth naming.
std::error_code mergeFailureCause(const std::error_code& error, const fs::path& folder) {
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        std::error_code ignored;
        if (fs::is_directory(folder, ignored)) return {};
    }
    return error;
}

// Keeps a chunk whose audio is not all in the merged file beside it under its
// kept-aside name; it stays under its own name when that fails.
fs::path keepChunkAside(const fs::path& chunk, FileOperations& files) {
    try {
        if (const std::optional<fs::path> kept = keepUnreadableFileAside(chunk)) {
            // The kept name holds its bytes now, flushed before the chunk's own name goes.
            if (const std::error_code error = files.flushFile(*kept)) {
                consoleLog(kFinalize, "could not flush " + kept->string() + ": " + error.message());
                return chunk;
            }
            (void)files.remove(chunk);
            return *kept;
        }
    } catch (const std::system_error& failure) {
        consoleLog(kFinalize, "could not keep " + chunk.string() + " aside: " + failure.what());
    }
    return chunk;
}

}  // namespace

MergedAudio RecordingEngine::mergeChunks(const std::vector<fs::path>& chunks, const fs::path& output,
                                         bool skipUnreadable, const MergedChunksRecorder& recordMerged,
                                         FileOperations* fileOperations) {
    FileOperations& files = fileOperations ? *fileOperations : FileOperations::system();
    MergedAudio outcome;
    if (chunks.size() == 1) {
        // A chunk left by a crash that holds no audio is not made the recording:
        // it stays as it is, named, and the next launch finds it again.
        if (skipUnreadable) {
            if (const std::optional<std::string> why = AudioChunkMerger::whyUnreadable(chunks.front())) {
                consoleLog(kFinalize, "Could not merge the audio chunks: " + *why);
                throw RecordingError(RecordingError::Code::mergeFailure, {}, QString::fromStdString(*why));
            }
        }
        // One chunk is the recording: moved as it is, its content flushed to
        // disk first. An existing output is never replaced (rename would
        // silently do so).
        std::error_code error;
        if (fs::exists(output, error)) {
            throw fs::filesystem_error("Could not move the recording", chunks.front(), output,
                                       std::make_error_code(std::errc::file_exists));
        }
        error = files.flushFile(chunks.front());
        if (!error) error = files.rename(chunks.front(), output);
        if (error) {
            consoleLog(kFinalize, "Could not move the recording: " + error.message());
            // The disk or the folder said why: the meeting says so as a merge would.
            const std::error_code cause = mergeFailureCause(error, output.parent_path());
            if (!diskProblem(cause).isEmpty()) throw RecordingError(RecordingError::Code::mergeFailure, cause);
            throw fs::filesystem_error("Could not move the recording", chunks.front(), output, error);
        }
        // Nothing is removed: the flushed audio is under one of its two names whatever a power cut keeps.
        if (const std::error_code folderError = files.flushFolder(folderOf(output))) {
            consoleLog(kFinalize, "Could not flush the folder of " + output.string() + ": " + folderError.message());
        }
        return outcome;
    }
    AudioChunkMerger::Report report;
    try {
        report = AudioChunkMerger::merge(chunks, output, {.skipUnreadable = skipUnreadable, .files = &files});
    } catch (const AudioMergeError& failure) {
        consoleLog(kFinalize, failure.what());
        throw RecordingError(RecordingError::Code::mergeFailure, mergeFailureCause(failure.code(), output.parent_path()),
                             QString::fromStdString(failure.reason()));
    }
    if (report.sampleRate > 0) outcome.seconds = double(report.samples) / report.sampleRate;
    // The joined file was read back complete and flushed to disk with its name
    // before the merge returned, so the chunks whose audio is all in it can
    // go, and so can those that hold no audio at all. A chunk whose audio
    // could not be read, or only in part, is kept aside for the user instead.
    std::vector<AudioChunkMerger::Unread> unread = report.unreadable;
    unread.insert(unread.end(), report.partial.begin(), report.partial.end());
    const auto isKept = [&](const fs::path& chunk) {
        return std::any_of(unread.begin(), unread.end(), [&](const auto& entry) { return entry.file == chunk; });
    };
    if (recordMerged) {
        QStringList removed;
        for (const fs::path& chunk : chunks) {
            if (!isKept(chunk)) removed.append(QString::fromStdString(chunk.filename().string()));
        }
        std::error_code sizeError;
        const std::uintmax_t bytes = fs::file_size(output, sizeError);
        if (!removed.isEmpty()) recordMerged(removed, sizeError ? 0 : static_cast<std::int64_t>(bytes));
    }
    for (const AudioChunkMerger::Unread& chunk : unread) {
        const fs::path kept = keepChunkAside(chunk.file, files);
        consoleLog(kFinalize, chunk.reason + ": kept as " + kept.filename().string());
        outcome.kept.push_back({chunk.file, kept, chunk.reason});
    }
    for (const fs::path& chunk : chunks) {
        if (!isKept(chunk)) (void)files.remove(chunk);
    }
    return outcome;
}

}  // namespace tandro
