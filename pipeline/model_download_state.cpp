#include "pipeline/model_download_state.h"

#include "core/byte_size_text.h"
#include "pipeline/failure_description.h"
#include "pipeline/transcription_service.h"
#include "platform/console/console_log.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/certificate_failure.h"
#include "platform/main_actor/main_actor.h"
#include "platform/model_hub/hub_error.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <system_error>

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

ModelDownloadState::~ModelDownloadState() { cancel_.request_stop(); }

ModelDownloadState::SteadyClock::time_point ModelDownloadState::now() const {
    return timing_.now ? timing_.now() : SteadyClock::now();
}

std::optional<ModelDownloadState::SteadyClock::time_point> ModelDownloadState::retryTime(WhisperModelType model) const {
    std::lock_guard lock(requestLock_);
    const auto found = backoffs_.find(model);
    if (found == backoffs_.end() || found->second.ended) return std::nullopt;
    return found->second.until;
}

std::optional<std::chrono::milliseconds> ModelDownloadState::timeToRetry(WhisperModelType model) const {
    const auto until = retryTime(model);
    if (!until) return std::nullopt;
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(*until - now()));
}

std::optional<QString> ModelDownloadState::chainEnd(WhisperModelType model) const {
    std::lock_guard lock(requestLock_);
    const auto found = backoffs_.find(model);
    if (found == backoffs_.end()) return std::nullopt;
    return found->second.ended;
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
    // Choosing the stored model again while it is missing is the user asking for it again.
    if (storedModel() == model && isModelOnDisk(model)) return;
    startDownload(model, /*store*/ true);
}

void ModelDownloadState::ensureModel(WhisperModelType model) {
    if (pendingModel_) return;
    if (isModelOnDisk(model)) return;
    {
        // A chain of attempts runs for the model: its next attempt is scheduled, or it ended.
        std::lock_guard lock(requestLock_);
        if (backoffs_.count(model)) return;
    }
    startDownload(model, /*store*/ false);
}

bool ModelDownloadState::requestModel(WhisperModelType model) {
    {
        std::lock_guard lock(requestLock_);
        if (requestedModel_) return *requestedModel_ == model;
        // After a failed attempt the next one is already scheduled (or none will come): the
        // chunks of a recording do not each start one.
        if (backoffs_.count(model)) return false;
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
    runInBackground([self, service, model, download, store, cancel = cancel_.get_token()] {
        std::exception_ptr failure;
        try {
            service->downloadModel(
                model,
                [self, download](double fraction) {
                    runOnMain([self, download, fraction] {
                        // Reports that arrive after the download ended leave the progress alone.
                        if (self && self->pendingModel_ && self->download_ == download) {
                            self->setDownloadProgress(fraction);
                        }
                    });
                },
                cancel);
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
        if (!store) backOff(model, failure, *failureText);
    } else {
        endBackoff(model);
    }
    // The user's own attempt at the model transcription uses: its failure is where the chain of
    // attempts stands now, whatever ended an earlier chain.
    if (failure && store && model == modelInUse()) {
        {
            std::lock_guard lock(requestLock_);
            if (const auto found = backoffs_.find(model); found != backoffs_.end() && found->second.ended) {
                backoffs_.erase(found);
            }
        }
        backOff(model, failure, *failureText);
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

void ModelDownloadState::backOff(WhisperModelType model, std::exception_ptr failure, const QString& message) {
    if (endsChain(failure)) {
        {
            std::lock_guard lock(requestLock_);
            Backoff& backoff = backoffs_[model];
            backoff.ended = message;
            ++backoff.scheduled;  // a scheduled attempt of the chain no longer starts
        }
        consoleLog("ModelDownloadState", "No further attempt for " + engineFolderName(model).toStdString() +
                                             " until it is chosen again or the application starts again");
        emit retryChanged();
        return;
    }
    std::chrono::milliseconds length;
    std::uint64_t chain = 0;
    {
        std::lock_guard lock(requestLock_);
        Backoff& backoff = backoffs_[model];
        length = backoff.length.count() == 0 ? timing_.firstBackoff
                                             : std::min(backoff.length * 2, timing_.longestBackoff);
        backoff.length = length;
        backoff.until = now() + length;
        backoff.ended.reset();
        chain = ++backoff.scheduled;
    }
    consoleLog("ModelDownloadState", "Next attempt for " + engineFolderName(model).toStdString() + " in " +
                                         std::to_string(length.count() / 1000) + " s");
    QPointer<ModelDownloadState> self(this);
    timing_.schedule(length, [self, model, chain] {
        if (self) self->retry(model, chain);
    });
    emit retryChanged();
}

void ModelDownloadState::endBackoff(WhisperModelType model) {
    bool had = false;
    {
        std::lock_guard lock(requestLock_);
        had = backoffs_.erase(model) > 0;
    }
    if (had) emit retryChanged();
}

void ModelDownloadState::retry(WhisperModelType model, std::uint64_t chain) {
    {
        std::lock_guard lock(requestLock_);
        const auto found = backoffs_.find(model);
        // The chain ended, the model arrived, or a later failure rescheduled the attempt.
        if (found == backoffs_.end() || found->second.ended || found->second.scheduled != chain) return;
    }
    // Another download runs, or transcription needs another model now: the chain ends quietly,
    // and the next need of the model starts afresh.
    if (pendingModel_ || model != modelInUse()) {
        endBackoff(model);
        return;
    }
    if (isModelOnDisk(model)) {
        endBackoff(model);
        emit modelReady(model);
        return;
    }
    startDownload(model, /*store*/ false);
}

bool ModelDownloadState::endsChain(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const HubError& error) {
        if (error.kind() == HubError::Kind::unverifiable || error.kind() == HubError::Kind::unusable ||
            error.kind() == HubError::Kind::invalidResponse) {
            return true;
        }
        if (error.kind() == HubError::Kind::httpStatus) {
            const int status = error.status();
            return status == 401 || status == 403 || status == 404;
        }
    } catch (...) {
    }
    return false;
}

QString ModelDownloadState::downloadProgressText(double progress) {
    const double percent = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) * 100.0 : 0.0;
    return QStringLiteral("Downloading the speech model\u2026 ") + QString::number(static_cast<int>(percent)) +
           QStringLiteral(" %");
}

const std::vector<const char*>& ModelDownloadState::failureMessages() {
    static const std::vector<const char*> messages{kDownloadFailedMessage, kNotEnoughSpaceMessage, kNotAvailableMessage,
                                                   kDamagedMessage,        kUncheckableMessage,    kUnusableMessage,
                                                   kReadOnlyDiskMessage,   kNoPermissionMessage,   kNotSavedMessage,
                                                   kHubAnswerMessage,      kCertificateMessage};
    return messages;
}

namespace {

// "Not enough disk space for this model.", then the space needed and free when both are known.
QString notEnoughSpaceText(const HubError& error) {
    QString text = QString::fromUtf8(ModelDownloadState::kNotEnoughSpaceMessage);
    const auto& space = error.space();
    if (space.needed && space.available) {
        text += QStringLiteral(" ") + byteSizeText(*space.needed) + QStringLiteral(" needed, ") +
                byteSizeText(*space.available) + QStringLiteral(" free.");
    }
    return text;
}

// A local file of the model that could not be written, named by the system's reason.
QString notSavedText(const HubError& error) {
    const std::error_code cause = error.cause();
    if (cause == std::errc::no_space_on_device || cause == std::error_code(EDQUOT, std::generic_category())) {
        return notEnoughSpaceText(error);
    }
    if (cause == std::errc::read_only_file_system) return QString::fromUtf8(ModelDownloadState::kReadOnlyDiskMessage);
    if (cause == std::errc::permission_denied || cause == std::errc::operation_not_permitted) {
        return QString::fromUtf8(ModelDownloadState::kNoPermissionMessage);
    }
    return QString::fromUtf8(ModelDownloadState::kNotSavedMessage);
}

}  // namespace

QString ModelDownloadState::downloadFailureText(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const HubError& error) {
        switch (error.kind()) {
            case HubError::Kind::insufficientSpace: return notEnoughSpaceText(error);
            case HubError::Kind::fileWrite: return notSavedText(error);
            case HubError::Kind::checksumMismatch: return QString::fromUtf8(kDamagedMessage);
            case HubError::Kind::unusable: return QString::fromUtf8(kUnusableMessage);
            case HubError::Kind::unverifiable: return QString::fromUtf8(kUncheckableMessage);
            case HubError::Kind::httpStatus: {
                const int status = error.status();
                if (status == 401 || status == 403 || status == 404) return QString::fromUtf8(kNotAvailableMessage);
                break;
            }
            // The hub answered, with something no further attempt can use.
            case HubError::Kind::invalidResponse: return QString::fromUtf8(kHubAnswerMessage);
            case HubError::Kind::unsafePath: break;
        }
    } catch (...) {
    }
    // Not the connection: the clock, or a network that intercepts TLS.
    if (isCertificateFailure(failure)) return QString::fromUtf8(kCertificateMessage);
    // Transport failures, other statuses, unreadable answers and anything unforeseen.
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
