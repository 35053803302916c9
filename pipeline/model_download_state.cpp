#include "pipeline/model_download_state.h"

#include "pipeline/transcription_service.h"
#include "platform/console/console_log.h"
#include "platform/defaults/user_defaults.h"
#include "platform/main_actor/main_actor.h"

#include <QPointer>

#include <exception>

namespace tandro {

ModelDownloadState& ModelDownloadState::shared() {
    static auto* state = new ModelDownloadState(TranscriptionService::shared(), UserDefaults::standard());
    return *state;
}

ModelDownloadState::ModelDownloadState(TranscriptionService& service, UserDefaults& defaults, QObject* parent)
    : QObject(parent), service_(service), defaults_(defaults) {
    selectedModel_ = storedModel().value_or(WhisperModelType::small);
}

std::optional<WhisperModelType> ModelDownloadState::storedModel() const {
    const auto stored = defaults_.stringValue(TranscriptionService::kWhisperModelKey);
    if (!stored) return std::nullopt;
    return whisperModelTypeFromRawValue(QString::fromStdString(*stored));
}

void ModelDownloadState::select(WhisperModelType model) {
    if (pendingModel_) return;  // one download at a time; the request is dropped
    // Compared with what transcription will use, not with what is shown: with nothing stored
    // the settings show small while transcription runs tiny, and choosing small must fetch it.
    if (storedModel() == model) return;

    setDownloadError(std::nullopt);
    setPendingModel(model);
    setDownloadProgress(0.0);
    const std::uint64_t download = ++download_;

    QPointer<ModelDownloadState> self(this);
    TranscriptionService* service = &service_;
    runInBackground([self, service, model, download] {
        std::optional<std::string> failure;
        try {
            service->downloadModel(model, [self, download](double fraction) {
                runOnMain([self, download, fraction] {
                    // Reports that arrive after the download ended leave the progress alone.
                    if (self && self->pendingModel_ && self->download_ == download) self->setDownloadProgress(fraction);
                });
            });
        } catch (const std::exception& error) {
            failure = std::string(error.what());
        } catch (...) {
            failure = std::string("unknown error");
        }
        runOnMain([self, download, model, failure] {
            if (self) self->finish(download, model, failure);
        });
    });
}

void ModelDownloadState::finish(std::uint64_t download, WhisperModelType model, const std::optional<std::string>& failure) {
    if (download != download_) return;
    if (failure) {
        setDownloadError(QString::fromUtf8(kDownloadFailedMessage));
        consoleLog("ModelDownloadState", *failure);
    } else {
        defaults_.setString(TranscriptionService::kWhisperModelKey, rawValue(model).toStdString());
        setSelectedModel(model);
    }
    setPendingModel(std::nullopt);
    setDownloadProgress(0.0);
}

void ModelDownloadState::setSelectedModel(WhisperModelType model) {
    selectedModel_ = model;
    emit selectedModelChanged();
}

void ModelDownloadState::setPendingModel(std::optional<WhisperModelType> model) {
    pendingModel_ = model;
    emit pendingModelChanged();
}

void ModelDownloadState::setDownloadProgress(double progress) {
    downloadProgress_ = progress;
    emit downloadProgressChanged();
}

void ModelDownloadState::setDownloadError(std::optional<QString> error) {
    downloadError_ = std::move(error);
    emit downloadErrorChanged();
}

}  // namespace tandro
