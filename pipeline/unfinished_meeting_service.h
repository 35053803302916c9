#pragma once

#include "core/meeting.h"
#include "pipeline/meeting_audio_transcriber.h"
#include "pipeline/whisper_model_type.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace tandro {

class MeetingLibrary;

// Finishes meetings that nothing is working on: at launch, every meeting whose files say it
// is still transcribing or summarizing (after the interrupted recordings were taken up), and,
// once the speech model is ready, every meeting that failed waiting for it. Work runs one
// meeting at a time on a thread of its own; the operations are called on the main thread.
class UnfinishedMeetingService : public QObject {
    Q_OBJECT

public:
    using NotesStep = MeetingAudioTranscriber::NotesStep;

    struct Dependencies {
        MeetingLibrary* library = nullptr;
        TranscriptionService* transcription = nullptr;
        NotesStep summarize;
        // Whether the recording engine is finalising the meeting; none is when not set.
        std::function<bool(const Meeting&)> isBusy;
        // The model transcription uses now.
        std::function<WhisperModelType()> modelInUse;
        // Why the last download of the model in use failed, while no download of it runs.
        std::function<std::optional<QString>()> downloadFailure;
    };

    // The application's: the shared library, transcription, notes and recording engine,
    // listening to the shared model download state.
    static UnfinishedMeetingService& shared();

    explicit UnfinishedMeetingService(Dependencies dependencies, QObject* parent = nullptr);
    // Waits for the running work; call it once `isIdle` (the work hands changes to the main thread).
    ~UnfinishedMeetingService() override;

    // After the library loaded and the interrupted recordings were taken up: a meeting
    // transcribing or summarizing while nothing runs for it gets its notes when it has a
    // transcript, else is transcribed from its audio (ending failed with a reason when the
    // model is missing or the audio is not there). A meeting that failed waiting for the
    // model is tried again, which asks for the model when it is still missing.
    void finishAtLaunch();
    // A download of `model` succeeded: when it is the model in use, every meeting that
    // failed waiting for it and has its audio is transcribed.
    void modelReady(WhisperModelType model);
    // A download of `model` failed with `message`: when it is the model in use, every meeting
    // that failed waiting for it says so instead of promising a download that no longer runs, or
    // an earlier attempt's outcome (it is still transcribed once the model arrives).
    void modelDownloadFailed(WhisperModelType model, const QString& message);
    // The meeting failed waiting for the model; transcribed now if the model in use is ready.
    void retryIfModelReady(const Meeting& meeting);

    // No meeting queued or being worked on.
    bool isIdle() const;
    // Waits, until `deadline` at the latest, for the queued work to end; true when it did.
    // Main thread (the work hands its changes to it).
    bool waitUntilIdle(std::chrono::steady_clock::time_point deadline);

private:
    void transcribeFromAudio(const Meeting& meeting);
    // A meeting still waiting for a model whose download has failed says why. Main thread.
    void tellFailedDownload(const QUuid& id);
    // When `meeting` failed waiting for the model (or for its download), its reason becomes
    // `message`. Main thread.
    void sayDownloadFailed(const Meeting& meeting, const QString& message);
    void askForNotes(const Meeting& meeting, const QString& transcript);
    // Runs `work` for the meeting on the queue, unless work for it is queued already.
    void enqueue(const Meeting& meeting, std::function<void()> work);
    bool isBusy(const Meeting& meeting) const;
    WhisperModelType modelInUse() const;
    bool modelInUseIsReady() const;

    Dependencies dependencies_;
    MeetingAudioTranscriber transcriber_;
    QThreadPool queue_;
    mutable std::mutex lock_;
    QSet<QUuid> queued_;  // guarded by lock_
};

}  // namespace tandro
