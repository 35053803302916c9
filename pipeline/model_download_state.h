#pragma once

#include "pipeline/whisper_model_type.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace tandro {

class TranscriptionService;
class UserDefaults;

// The user's choice of on-device speech model, as the settings show it. Choosing a model
// downloads it first, with progress; only a download that succeeds stores the choice under
// "whisperModel", which transcription reads. A failed download keeps the previous choice and
// shows a short message naming the cause. The model transcription needs now can also be
// fetched without choosing it (`ensureModel`), with the same progress. Lives on the main
// thread: call `select` and `ensureModel` there; every property change is announced there.
//
// One download runs at a time, shared by every caller. When a download of a model that
// transcription needs fails, one chain of attempts follows: every ask for the model waits for the
// chain instead of starting an attempt of its own, and the next attempt starts by itself when its
// back-off ends (30 s, doubling up to 10 minutes), as long as the model is still the one in use
// and not on disk. A failure that no further attempt can mend (the repository or the file is not
// there, a sign-in is needed, the listing cannot be checked, the hub's answer or the files cannot
// be used) ends the chain with its message; the model is then tried again only when the user
// chooses it in the settings or the application starts again. Choosing a model in the settings is the user's own
// attempt and is not held back; when it fails for the model transcription uses, it continues
// the chain (or begins a new one after an ended chain) with its own failure, so what the meeting
// shows is that attempt's outcome and the next attempt, or why none comes.
class ModelDownloadState : public QObject {
    Q_OBJECT

public:
    using SteadyClock = std::chrono::steady_clock;

    // The messages of a failed download, by cause.
    static constexpr char kDownloadFailedMessage[] = "Download failed. Check your connection.";
    static constexpr char kNotEnoughSpaceMessage[] = "Not enough disk space for this model.";
    static constexpr char kNotAvailableMessage[] = "This model is not available.";
    static constexpr char kDamagedMessage[] = "The download was damaged. It will be tried again.";
    static constexpr char kUncheckableMessage[] = "The model hub does not list this model's sizes and checksums.";
    static constexpr char kUnusableMessage[] = "The model hub's files for this model cannot be used.";
    static constexpr char kHubAnswerMessage[] = "The model hub's answer for this model cannot be used.";
    static constexpr char kReadOnlyDiskMessage[] = "The speech model cannot be saved: its folder is on a read-only disk.";
    static constexpr char kNoPermissionMessage[] = "The speech model cannot be saved: no permission to write to its folder.";
    static constexpr char kNotSavedMessage[] = "The speech model could not be saved to the disk.";
    static constexpr char kCertificateMessage[] =
        "The model hub's certificate could not be verified; check the computer's date and time and the network.";
    // Every message above, each the start of the text shown for its cause (the disk-space message
    // is followed by the space needed and free where known).
    static const std::vector<const char*>& failureMessages();

    // The clock and timer of the back-off, replaceable in tests.
    struct Timing {
        // The steady clock when not set.
        std::function<SteadyClock::time_point()> now = nullptr;
        // Runs `work` on the main thread after `delay`; a single-shot timer when not set.
        std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> schedule = nullptr;
        std::chrono::milliseconds firstBackoff = std::chrono::seconds(30);
        std::chrono::milliseconds longestBackoff = std::chrono::minutes(10);
    };

    // The application's state: the shared transcription service and the standard user defaults.
    static ModelDownloadState& shared();

    ModelDownloadState(TranscriptionService& service, UserDefaults& defaults, QObject* parent = nullptr);
    ModelDownloadState(TranscriptionService& service, UserDefaults& defaults, Timing timing, QObject* parent = nullptr);
    ~ModelDownloadState() override;

    // The model in use as the settings show it; small when nothing valid is stored.
    WhisperModelType selectedModel() const { return selectedModel_; }
    // The model transcription uses now: the stored choice, tiny when nothing valid is stored.
    WhisperModelType modelInUse() const;
    // Whether the model's files are in the local model store.
    bool isModelOnDisk(WhisperModelType model) const;
    // The model being downloaded.
    std::optional<WhisperModelType> pendingModel() const { return pendingModel_; }
    // Progress of the running download, 0 to 1; 0 while none runs.
    double downloadProgress() const { return downloadProgress_; }
    // The message of the last failed download, until the next download starts.
    std::optional<QString> downloadError() const { return downloadError_; }

    // Downloads `model` and then makes it the stored choice. Ignored while a download runs
    // and when `model` is already the stored choice and on disk. Returns at once.
    void select(WhisperModelType model);
    // Downloads `model`, which transcription needs now, without changing the stored choice.
    // Ignored while a download runs, when `model` is on disk and while its chain of attempts
    // waits out a back-off or has ended. Returns at once.
    void ensureModel(WhisperModelType model);
    // For any thread: whether a download of `model` runs or is about to start. Starts one
    // (through `ensureModel` on the main thread) when no download runs; false when the
    // download of another model runs, while `model` waits out the back-off after a failed
    // attempt (its next attempt is already scheduled then) and after its chain ended.
    bool requestModel(WhisperModelType model);
    // When the back-off of `model` ends (after a failed attempt), if it has one.
    std::optional<SteadyClock::time_point> retryTime(WhisperModelType model) const;
    // How long until the next attempt of `model`, when one is scheduled (never negative).
    std::optional<std::chrono::milliseconds> timeToRetry(WhisperModelType model) const;
    // The message of the failure that ended the chain of attempts of `model`, if it ended.
    std::optional<QString> chainEnd(WhisperModelType model) const;
    // Whether no further attempt can mend `failure`: a repository or file the hub does not have
    // (404), a sign-in it asks for (401, 403), a listing without sizes or checksums, an answer of
    // the hub that cannot be used (a listing without the model's files, past its cap or nesting
    // limit, with a malformed entry of a file to fetch), files that arrived as listed but cannot
    // be used.
    static bool endsChain(std::exception_ptr failure);

    // The message shown for a failed download: disk space (too little before it started, or a
    // disk that filled up, with the space needed and free where known), another failure to save
    // (a read-only disk, no permission, any other), a model the repository does not offer (401,
    // 403, 404), a download that arrived damaged (not as listed), an answer of the hub or files
    // that cannot be used, a hub (or file store) whose certificate could not be verified, else a
    // network failure.
    static QString downloadFailureText(std::exception_ptr failure);
    // "Downloading the speech model… 42 %": the percentage truncated toward zero,
    // held to 0...100.
    static QString downloadProgressText(double progress);

signals:
    void selectedModelChanged();
    void pendingModelChanged();
    void downloadProgressChanged();
    void downloadErrorChanged();
    void modelInUseChanged();
    // After every download that succeeded, by `select` or by `ensureModel`.
    void modelReady(WhisperModelType model);
    // After every download that failed, with the message shown for it.
    void downloadFailed(WhisperModelType model, const QString& message);
    // When a chain of attempts starts a back-off, ends, or is over because the model arrived.
    void retryChanged();

private:
    // The model stored under "whisperModel", if a valid one is.
    std::optional<WhisperModelType> storedModel() const;
    void setSelectedModel(WhisperModelType model);
    void setPendingModel(std::optional<WhisperModelType> model);
    void setDownloadProgress(double progress);
    void setDownloadError(std::optional<QString> error);
    // Starts the download of `model`; `store` makes it the stored choice on success.
    void startDownload(WhisperModelType model, bool store);
    void finish(std::uint64_t download, WhisperModelType model, bool store, std::exception_ptr failure);
    // Lengthens the back-off of `model` after a failed attempt and schedules the next one, or
    // ends the chain when `failure` cannot be mended by another attempt.
    void backOff(WhisperModelType model, std::exception_ptr failure, const QString& message);
    // The scheduled attempt `chain` of the model: starts when it is still the chain's, the
    // model is still needed and missing, and nothing runs; else the chain ends quietly.
    void retry(WhisperModelType model, std::uint64_t chain);
    void endBackoff(WhisperModelType model);
    SteadyClock::time_point now() const;

    // The chain of attempts of one model after a failure.
    struct Backoff {
        SteadyClock::time_point until;
        std::chrono::milliseconds length{0};
        // Numbers the scheduled attempts: only the latest one may start.
        std::uint64_t scheduled = 0;
        // Set when the chain ended: the message of its last failure.
        std::optional<QString> ended;
    };

    TranscriptionService& service_;
    UserDefaults& defaults_;
    WhisperModelType selectedModel_ = WhisperModelType::small;
    std::optional<WhisperModelType> pendingModel_;
    double downloadProgress_ = 0.0;
    std::optional<QString> downloadError_;
    // Numbers the downloads, so reports of an ended download are known as such.
    std::uint64_t download_ = 0;
    Timing timing_;
    // `pendingModel_` for other threads, with a request on its way to the main thread.
    mutable std::mutex requestLock_;
    std::optional<WhisperModelType> requestedModel_;
    std::map<WhisperModelType, Backoff> backoffs_;  // guarded by requestLock_
    // Ends running downloads when the state goes away.
    std::stop_source cancel_;
};

}  // namespace tandro
