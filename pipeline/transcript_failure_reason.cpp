/*
 * Turns the exceptions of failed transcriptions into one sentence for the user and tells whether
 * the speech model was what was missing. Exceptions are sorted by type into a cause; where only
 * the sentence is left, the cause is recovered by comparing text.
 */
#include "pipeline/transcript_failure_reason.h"

#include "pipeline/model_download_state.h"
#include "pipeline/transcription_error.h"
#include "platform/http/http_error.h"
#include "platform/model_hub/hub_error.h"

namespace tandro {

namespace {

// Ordered by precedence, as the values are compared as numbers: a failed download (1) together
// with a missing model (2) gives the waiting text.
enum class Cause { other, download, waiting };

// Needs a non-null pointer, since rethrowing null is undefined; both callers check first.
Cause causeOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TranscriptionError& error) {
        const auto code = error.code();
        if (code == TranscriptionError::Code::modelMissing || code == TranscriptionError::Code::modelDownloading) {
            return Cause::waiting;
        }
    } catch (const HubError&) {
        return Cause::download;
    } catch (const HttpError&) {
        return Cause::download;
    } catch (...) {
    }
    return Cause::other;
}

}  // namespace

QString transcriptFailureReason(const std::vector<std::exception_ptr>& failures) {
    Cause worst = Cause::other;
    std::exception_ptr download;
    bool anyFailure = false;
    for (const std::exception_ptr& failure : failures) {
        // Null entries do not count as failures, so a list of only nulls reads as nothing
        // recognised.
        if (!failure) continue;
        anyFailure = true;
        const Cause cause = causeOf(failure);
        // The first download failure supplies the message; it is set whenever the worst cause is
        // download.
        if (cause == Cause::download && !download) download = failure;
        if (static_cast<int>(cause) > static_cast<int>(worst)) worst = cause;
    }
    switch (worst) {
        case Cause::waiting: return QString::fromUtf8(kWaitingForModelReason);
        case Cause::download: return ModelDownloadState::downloadFailureText(download);
        case Cause::other: break;
    }
    return QString::fromUtf8(anyFailure ? kNotTranscribedReason : kNothingRecognisedReason);
}

bool awaitsSpeechModel(const std::exception_ptr& failure) {
    return failure && causeOf(failure) != Cause::other;
}

bool awaitsSpeechModel(const QString& reason) {
    if (reason == QString::fromUtf8(kWaitingForModelReason)) return true;
    // A failed download's text is its cause's message, with the space needed and free after the
    // disk-space one.
    for (const char* text : ModelDownloadState::failureMessages()) {
        if (reason.startsWith(QString::fromUtf8(text))) return true;
    }
    return false;
}

}  // namespace tandro
