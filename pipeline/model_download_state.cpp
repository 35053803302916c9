#include "pipeline/model_download_state.h"

#include "pipeline/failure_description.h"
#include "pipeline/transcription_service.h"
#include "platform/console/console_log.h"
#include "platform/defaults/user_defaults.h"
#include "platform/main_actor/main_actor.h"
#include "platform/model_hub/hub_error.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tandro {

ModelDownloadState& ModelDownloadState::shared() {
    static auto* state = [] {
        auto* made = new ModelDownloadState(TranscriptionService::shared(), UserDefaults::standard());
        // Transcription may ask for a model from a worker thread before anything else did:
        // the state still belongs to the main thread, where its signals are handled.
        if (auto* application = QCoreApplication::instance()) made->moveToThread(application->thread());
        return made;
    }();
    return *state;
}

ModelDownloadState::ModelDownloadState(TranscriptionService& service, UserDefaults& defaults, QObject* parent)
    : ModelDownloadState(service, defaults, Timing{}, parent) {}

ModelDownloadState::ModelDownloadState(TranscriptionService& service, UserDefaults& defaults, Timing timing,
                                       QObject* parent)
    : QObject(parent), service_(service), defaults_(defaults), timing_(std::move(timing)) {
    selectedModel_ = storedModel().value_or(WhisperModelType::small);
    if (!timing_.schedule) {
        timing_.schedule = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            QTimer::singleShot(delay, this, std::move(work));
        };
    }
}

ModelDownloadState::SteadyClock::time_point ModelDownloadState::now() const {
    return timing_.now ? timing_.now() : SteadyClock::now();
}

std::optional<ModelDownloadState::SteadyClock::time_point> ModelDownloadState::retryTime(WhisperModelType model) const {
    std::lock_guard lock(requestLock_);
    const auto found = backoffs_.find(model);
    if (found == backoffs_.end()) return std::nullopt;
    return found->second.until;
}

std::optional<WhisperModelType> ModelDownloadState::storedModel() const {
    const auto stored = defaults_.stringValue(TranscriptionService::kWhisperModelKey);
    if (!stored) return std::nullopt;
    return whisperModelTypeFromRawValue(QString::fromStdString(*stored));
}

WhisperModelType ModelDownloadState::modelInUse() const {
    return storedModel().value_or(WhisperModelType::tiny);
}

bool ModelDownloadState::isModelOnDisk(WhisperModelType model) const {
    return service_.isModelOnDisk(model);
}

void ModelDownloadState::select(WhisperModelType model) {
    if (pendingModel_) return;  // one download at a time; the request is dropped
    // Compared with what transcription will use, not with what is shown: with nothing stored
    // the settings show small while transcription runs tiny, and choosing small must fetch it.
    if (storedModel() == model) return;
    startDownload(model, /*store*/ true);
}

void ModelDownloadState::ensureModel(WhisperModelType model) {
    if (pendingModel_) return;
    if (isModelOnDisk(model)) return;
    startDownload(model, /*store*/ false);
}

bool ModelDownloadState::requestModel(WhisperModelType model) {
    {
        std::lock_guard lock(requestLock_);
        if (requestedModel_) return *requestedModel_ == model;
        // After a failed attempt the next one is already scheduled: the chunks of a recording
        // do not each start one.
        if (const auto backoff = backoffs_.find(model); backoff != backoffs_.end() && now() < backoff->second.until) {
            return false;
        }
        requestedModel_ = model;
    }
    QPointer<ModelDownloadState> self(this);
    runOnMain([self, model] {
        if (!self) return;
        self->ensureModel(model);
        // Nothing started (the model arrived meanwhile): the next request may start one.
        std::lock_guard lock(self->requestLock_);
        self->requestedModel_ = self->pendingModel_;
    });
    return true;
}

void ModelDownloadState::startDownload(WhisperModelType model, bool store) {
    setDownloadError(std::nullopt);
    setPendingModel(model);
    setDownloadProgress(0.0);
    const std::uint64_t download = ++download_;

    QPointer<ModelDownloadState> self(this);
    TranscriptionService* service = &service_;
    runInBackground([self, service, model, download, store] {
        std::exception_ptr failure;
        try {
            service->downloadModel(model, [self, download](double fraction) {
                runOnMain([self, download, fraction] {
                    // Reports that arrive after the download ended leave the progress alone.
                    if (self && self->pendingModel_ && self->download_ == download) self->setDownloadProgress(fraction);
                });
            });
        } catch (...) {
            failure = std::current_exception();
        }
        runOnMain([self, download, model, store, failure] {
            if (self) self->finish(download, model, store, failure);
        });
    });
}

void ModelDownloadState::finish(std::uint64_t download, WhisperModelType model, bool store, std::exception_ptr failure) {
    if (download != download_) return;
    std::optional<QString> failureText;
    if (failure) {
        failureText = downloadFailureText(failure);
        setDownloadError(failureText);
        consoleLog("ModelDownloadState", failureDescription(failure));
        // The model transcription needs is tried again by itself; a choice in the settings is
        // the user's to repeat.
        if (!store) backOff(model);
    } else {
        std::lock_guard lock(requestLock_);
        backoffs_.erase(model);
    }
    if (!failure && store) {
        const WhisperModelType before = modelInUse();
        defaults_.setString(TranscriptionService::kWhisperModelKey, rawValue(model).toStdString());
        setSelectedModel(model);
        if (before != model) emit modelInUseChanged();
    }
    setPendingModel(std::nullopt);
    setDownloadProgress(0.0);
    if (failureText) {
        emit downloadFailed(model, *failureText);
    } else {
        emit modelReady(model);
    }
}

void ModelDownloadState::backOff(WhisperModelType model) {
    std::chrono::milliseconds length;
    {
        std::lock_guard lock(requestLock_);
        Backoff& backoff = backoffs_[model];
        length = backoff.length.count() == 0 ? timing_.firstBackoff
                                             : std::min(backoff.length * 2, timing_.longestBackoff);
        backoff.length = length;
        backoff.until = now() + length;
    }
    consoleLog("ModelDownloadState", "Next attempt for " + engineFolderName(model).toStdString() + " in " +
                                         std::to_string(length.count() / 1000) + " s");
    QPointer<ModelDownloadState> self(this);
    timing_.schedule(length, [self, model] {
        if (self) self->retry(model);
    });
}

void ModelDownloadState::retry(WhisperModelType model) {
    // Another attempt runs; its own end decides what follows.
    if (pendingModel_) return;
    // Transcription needs another model now, or the model arrived by other means.
    if (model != modelInUse()) return;
    if (isModelOnDisk(model)) {
        {
            std::lock_guard lock(requestLock_);
            backoffs_.erase(model);
        }
        emit modelReady(model);
        return;
    }
    startDownload(model, /*store*/ false);
}

QString ModelDownloadState::downloadProgressText(double progress) {
    const double percent = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) * 100.0 : 0.0;
    return QStringLiteral("Downloading the speech model\u2026 ") + QString::number(static_cast<int>(percent)) +
           QStringLiteral(" %");
}

QString ModelDownloadState::downloadFailureText(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const HubError& error) {
        if (error.kind() == HubError::Kind::insufficientSpace) return QString::fromUtf8(kNotEnoughSpaceMessage);
        if (error.kind() == HubError::Kind::checksumMismatch || error.kind() == HubError::Kind::unusable) {
            return QString::fromUtf8(kDamagedMessage);
        }
        if (error.kind() == HubError::Kind::httpStatus) {
            const int status = error.status();
            if (status == 401 || status == 403 || status == 404) return QString::fromUtf8(kNotAvailableMessage);
        }
    } catch (...) {
    }
    // Transport failures, other statuses, corrupted transfers and anything unforeseen.
    return QString::fromUtf8(kDownloadFailedMessage);
}

void ModelDownloadState::setSelectedModel(WhisperModelType model) {
    selectedModel_ = model;
    emit selectedModelChanged();
}

void ModelDownloadState::setPendingModel(std::optional<WhisperModelType> model) {
    pendingModel_ = model;
    {
        std::lock_guard lock(requestLock_);
        requestedModel_ = model;
    }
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
