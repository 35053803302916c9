#pragma once

#include "pipeline/whisper_model_type.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tandro {

class TranscriptionService;
class UserDefaults;

// The user's choice of on-device speech model, as the settings show it. Choosing a model
// downloads it first, with progress; only a download that succeeds stores the choice under
// "whisperModel", which transcription reads. A failed download keeps the previous choice and
// shows a short message. Lives on the main thread: call `select` there; every property change
// is announced there.
class ModelDownloadState : public QObject {
    Q_OBJECT

public:
    static constexpr char kDownloadFailedMessage[] = "Download failed. Check your connection.";

    // The application's state: the shared transcription service and the standard user defaults.
    static ModelDownloadState& shared();

    ModelDownloadState(TranscriptionService& service, UserDefaults& defaults, QObject* parent = nullptr);

    // The model in use as the settings show it; small when nothing valid is stored.
    WhisperModelType selectedModel() const { return selectedModel_; }
    // The model being downloaded.
    std::optional<WhisperModelType> pendingModel() const { return pendingModel_; }
    // Progress of the running download, 0 to 1; 0 while none runs.
    double downloadProgress() const { return downloadProgress_; }
    // The message of the last failed download, until the next download starts.
    std::optional<QString> downloadError() const { return downloadError_; }

    // Downloads `model` and then makes it the stored choice. Ignored while a download runs
    // and when `model` is already the stored choice. Returns at once.
    void select(WhisperModelType model);

signals:
    void selectedModelChanged();
    void pendingModelChanged();
    void downloadProgressChanged();
    void downloadErrorChanged();

private:
    // The model stored under "whisperModel", if a valid one is.
    std::optional<WhisperModelType> storedModel() const;
    void setSelectedModel(WhisperModelType model);
    void setPendingModel(std::optional<WhisperModelType> model);
    void setDownloadProgress(double progress);
    void setDownloadError(std::optional<QString> error);
    void finish(std::uint64_t download, WhisperModelType model, const std::optional<std::string>& failure);

    TranscriptionService& service_;
    UserDefaults& defaults_;
    WhisperModelType selectedModel_ = WhisperModelType::small;
    std::optional<WhisperModelType> pendingModel_;
    double downloadProgress_ = 0.0;
    std::optional<QString> downloadError_;
    // Numbers the downloads, so reports of an ended download are known as such.
    std::uint64_t download_ = 0;
};

}  // namespace tandro
