/*
 * Chooses the words shown with the bubble when dictation fails. The failure is classified by its
 * message alone, and one about the speech model is answered from the model's present status, not
 * from the stored message.
 */
#include "dictation/dictation_model_status.h"

#include "dictation/error_tooltip.h"
#include "pipeline/model_download_state.h"
#include "pipeline/transcription_error.h"


namespace tandro {

bool isSpeechModelFailure(const DictationState& state) {
    if (!state.is(DictationState::Case::error)) return false;
    const QString message = QString::fromStdString(state.message);
    // The whole text must match: a description with a prefix such as "Recognition failed: " counts
    // as another failure.
    return message == TranscriptionError::description(TranscriptionError::Code::modelMissing) ||
           message == TranscriptionError::description(TranscriptionError::Code::modelDownloading);
}

QString bubbleNote(const DictationState& state, const DictationModelStatus& model) {
    if (!state.is(DictationState::Case::error)) return {};
    if (!isSpeechModelFailure(state)) {
        // A failure that names its cause says it; only a failure without words falls back to
        // the microphone note.
        return state.message.empty() ? ErrorTooltip::text() : QString::fromStdString(state.message);
    }
    if (model.downloading) {
        return ModelDownloadState::downloadProgressText(model.progress);
    }
    // Tested before downloadFailure, so a complete model outranks an older failed download.
    if (model.onDisk) return QStringLiteral("The speech model is ready. Try again.");
    if (model.downloadFailure) return *model.downloadFailure;
    return TranscriptionError::description(TranscriptionError::Code::modelMissing);
}

}  // namespace tandro
