/*
 * Brings meetings whose transcription or notes did not complete to an end, or records why that
 * cannot happen. Launch, a model becoming ready and a retry each select meetings by status,
 * failure reason and files on disk, then queue a transcription or a notes step. The work runs on a
 * one-thread pool, with the meeting's id held in `queued_` under `lock_` from queueing until the
 * work returns, so a meeting has at most one piece of work here at a time. Download failures take
 * another path: they queue nothing and only rewrite the failure reason of meetings still waiting
 * for the speech model.
 */
#include "pipeline/unfinished_meeting_service.h"

#include "core/meeting_file_problem.h"
#include "core/meeting_library.h"
#include "core/utf8_text.h"
#include "pipeline/failure_description.h"
#include "pipeline/model_download_state.h"
#include "pipeline/recording_engine.h"
#include "pipeline/summarization_service.h"
#include "pipeline/transcript_failure_reason.h"
#include "pipeline/transcription_service.h"
#include "platform/console/console_log.h"
#include "platform/main_actor/main_actor.h"

#include <QPointer>

#include <filesystem>
#include <system_error>

namespace tandro {

namespace fs = std::filesystem;

namespace {

constexpr char kTag[] = "UnfinishedMeetings";

// Uses the error-code overload, so a path that is absent or cannot be examined gives false instead
// of throwing. A folder of that name gives false too.
bool hasFile(const fs::path& file) {
    std::error_code ignored;
    return fs::is_regular_file(file, ignored);
}

}  // namespace

UnfinishedMeetingService& UnfinishedMeetingService::shared() {
    static auto* service = [] {
        Dependencies dependencies;
        dependencies.library = &MeetingLibrary::shared();
        dependencies.transcription = &TranscriptionService::shared();
        dependencies.summarize = [](const Meeting& meeting, const QString& transcript) {
            SummarizationService::summarize(meeting, transcript);
        };
        dependencies.isBusy = [](const Meeting& meeting) { return RecordingEngine::shared().isFinalizing(meeting.id); };
        dependencies.modelInUse = [] { return ModelDownloadState::shared().modelInUse(); };
        // While a model is pending no failure is reported, even if an error is stored, so waiting
        // meetings are not told of a failure during a new attempt.
        dependencies.downloadFailure = []() -> std::optional<QString> {
            const ModelDownloadState& downloads = ModelDownloadState::shared();
            if (downloads.pendingModel()) return std::nullopt;
            return downloads.downloadError();
        };
        auto* made = new UnfinishedMeetingService(std::move(dependencies));  // lives as long as the process
        QObject::connect(&ModelDownloadState::shared(), &ModelDownloadState::modelReady, made,
                         &UnfinishedMeetingService::modelReady);
        QObject::connect(&ModelDownloadState::shared(), &ModelDownloadState::downloadFailed, made,
                         &UnfinishedMeetingService::modelDownloadFailed);
        return made;
    }();
    return *service;
}

// `transcriber_` is built from the member `dependencies_`, not from the moved-from parameter.
// Members are initialised in the order of their declaration, so `dependencies_` must stay declared
// before `transcriber_`.
UnfinishedMeetingService::UnfinishedMeetingService(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      dependencies_(std::move(dependencies)),
      transcriber_({dependencies_.transcription, dependencies_.library, dependencies_.summarize}) {
    // One meeting at a time: a transcription takes the engine's whole attention.
    queue_.setMaxThreadCount(1);
    // A negative timeout keeps the pool's thread alive between meetings instead of letting it
    // expire when unused.
    queue_.setExpiryTimeout(-1);
}

UnfinishedMeetingService::~UnfinishedMeetingService() {
    // Queued work captures `this` and takes `lock_` when it ends, so the pool has to be waited for
    // before the members are destroyed.
    waitForPool(queue_);
}

bool UnfinishedMeetingService::waitUntilIdle(std::chrono::steady_clock::time_point deadline) {
    return waitForPool(queue_, deadline);
}

// An id leaves `queued_` only after its work has returned, so true means that nothing is waiting
// or running, not merely that the queue is empty.
bool UnfinishedMeetingService::isIdle() const {
    std::lock_guard lock(lock_);
    return queued_.isEmpty();
}

bool UnfinishedMeetingService::isBusy(const Meeting& meeting) const {
    return dependencies_.isBusy && dependencies_.isBusy(meeting);
}

WhisperModelType UnfinishedMeetingService::modelInUse() const {
    if (dependencies_.modelInUse) return dependencies_.modelInUse();
    return dependencies_.transcription ? dependencies_.transcription->chosenModel() : WhisperModelType::tiny;
}

bool UnfinishedMeetingService::modelInUseIsReady() const {
    return dependencies_.transcription && dependencies_.transcription->isModelOnDisk(modelInUse());
}

// Duplicates are judged by meeting id alone, not by the kind of work: a notes request for a
// meeting whose transcription is still queued or running is dropped without a word.
void UnfinishedMeetingService::enqueue(const Meeting& meeting, std::function<void()> work) {
    {
        std::lock_guard lock(lock_);
        if (queued_.contains(meeting.id)) return;
        queued_.insert(meeting.id);
    }
    startInPool(queue_, [this, id = meeting.id, work = std::move(work)] {
        // Any exception has to end here. If it skipped the removal below, the id would stay in
        // `queued_`, later requests for that meeting would be dropped and isIdle() would remain
        // false.
        try {
            work();
        } catch (...) {
            consoleLog(kTag, failureDescription(std::current_exception()));
        }
        std::lock_guard lock(lock_);
        queued_.remove(id);
    });
}

void UnfinishedMeetingService::transcribeFromAudio(const Meeting& meeting) {
    enqueue(meeting, [this, meeting] {
        // `meeting` is a copy from when the work was queued, so only its id is passed on
        // afterwards; the status after the run is looked up in the library. The QPointer covers a
        // service destroyed before the main thread gets to the call.
        transcriber_.run(meeting);
        // The download it asked for may have failed before the meeting was marked waiting.
        runOnMain([self = QPointer<UnfinishedMeetingService>(this), id = meeting.id] {
            if (self) self->tellFailedDownload(id);
        });
    });
}

void UnfinishedMeetingService::tellFailedDownload(const QUuid& id) {
    if (!dependencies_.library || !dependencies_.downloadFailure) return;
    const std::optional<QString> failure = dependencies_.downloadFailure();
    if (!failure) return;
    for (const Meeting& meeting : dependencies_.library->meetings()) {
        if (meeting.id != id) continue;
        sayDownloadFailed(meeting, *failure);
        return;
    }
}

void UnfinishedMeetingService::sayDownloadFailed(const Meeting& meeting, const QString& message) {
    // A meeting waiting for the model tells the latest attempt's outcome, not an earlier one's.
    if (meeting.status != MeetingStatus::failed || !awaitsSpeechModel(meeting.failureReason) ||
        meeting.failureReason == message) {
        return;
    }
    // Only the reason changes and the status stays failed. The equality test above spares the
    // library a change when the same message arrives twice.
    dependencies_.library->changeMeeting(meeting, [message](Meeting& current) { current.failureReason = message; });
}

// Without a notes step nothing is queued and the meeting keeps its status. The step, meeting and
// transcript are captured by value because the caller's objects may be gone when the pool runs
// them.
void UnfinishedMeetingService::askForNotes(const Meeting& meeting, const QString& transcript) {
    NotesStep summarize = dependencies_.summarize;
    if (!summarize) return;
    enqueue(meeting, [summarize, meeting, transcript] { summarize(meeting, transcript); });
}

void UnfinishedMeetingService::modelDownloadFailed(WhisperModelType model, const QString& message) {
    if (!dependencies_.library || model != modelInUse()) return;
    const QList<Meeting> meetings = dependencies_.library->meetings();
    for (const Meeting& meeting : meetings) sayDownloadFailed(meeting, message);
}

// Picks one outcome per unfinished meeting. For example, one left summarizing with a transcript of
// "[00:05] Hello" goes straight to the notes; if that transcript holds only blanks, the audio is
// transcribed again; with no audio either, the meeting is marked failed.
void UnfinishedMeetingService::finishAtLaunch() {
    if (!dependencies_.library) return;
    int finished = 0;
    // A copy: failing a meeting below replaces the library's list.
    const QList<Meeting> meetings = dependencies_.library->meetings();
    for (const Meeting& meeting : meetings) {
        if (isBusy(meeting)) continue;
        const fs::path folder = meeting.folderURL;
        const bool stuck = meeting.status == MeetingStatus::transcribing || meeting.status == MeetingStatus::summarizing;
        const bool waiting = meeting.status == MeetingStatus::failed && awaitsSpeechModel(meeting.failureReason);
        if (!stuck && !waiting) continue;
        ++finished;
        const std::optional<QString> read = readUtf8TextFile(folder / "transcript.md");
        // A transcript that is there but cannot be read counts as none, and is
        // kept aside before a transcript made from the audio takes its place.
        std::error_code ignored;
        // symlink_status does not follow links, so a dangling link named transcript.md counts as
        // unreadable, while a plainly absent file does not.
        const bool unreadable = !read && fs::exists(fs::symlink_status(folder / "transcript.md", ignored));
        if (unreadable) consoleLog(kTag, "the transcript in " + folder.string() + " cannot be read");
        const QString transcript = read.value_or(QString());
        // Only a stuck meeting may reuse its transcript. One that failed waiting for the model
        // goes to the audio branch even if a transcript is there, and without audio it keeps its
        // status and reason.
        if (stuck && !transcript.trimmed().isEmpty()) {
            askForNotes(meeting, transcript);
        } else if (hasFile(folder / "audio.m4a")) {
            // With the model missing this ends failed waiting for it, and asks for its download.
            transcribeFromAudio(meeting);
        } else if (stuck) {
            const QString reason = QString::fromUtf8(kAudioMissingReason);
            dependencies_.library->changeMeeting(meeting, [reason, unreadable](Meeting& current) {
                current.status = MeetingStatus::failed;
                current.failureReason = reason;
                if (unreadable) {
                    current.fileProblem =
                        meeting_file_problem::added(current.fileProblem, meeting_file_problem::transcriptUnreadable());
                }
            });
        }
    }
    consoleLog(kTag, "Finishing " + std::to_string(finished) + " meeting(s) left unfinished");
}

// Only meetings that failed waiting for the model are taken up; those left transcribing or
// summarizing are handled at launch. A model other than the one in use changes nothing.
void UnfinishedMeetingService::modelReady(WhisperModelType model) {
    if (!dependencies_.library) return;
    if (model != modelInUse()) return;
    const QList<Meeting> meetings = dependencies_.library->meetings();
    for (const Meeting& meeting : meetings) {
        if (meeting.status != MeetingStatus::failed || !awaitsSpeechModel(meeting.failureReason)) continue;
        if (isBusy(meeting) || !hasFile(meeting.folderURL / "audio.m4a")) continue;
        transcribeFromAudio(meeting);
    }
}

// Needs both the audio and the model on disk to queue work. Otherwise it starts no download itself
// and only passes on the latest download failure, if there is one.
void UnfinishedMeetingService::retryIfModelReady(const Meeting& meeting) {
    if (hasFile(meeting.folderURL / "audio.m4a") && modelInUseIsReady()) {
        transcribeFromAudio(meeting);
    } else {
        tellFailedDownload(meeting.id);
    }
}

}  // namespace tandro
