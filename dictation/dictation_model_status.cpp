#include "dictation/dictation_model_status.h"

#include "dictation/error_tooltip.h"
#include "pipeline/transcription_error.h"

#include <algorithm>
#include <cmath>

namespace tandro {

bool isSpeechModelFailure(const DictationState& state) {
    if (!state.is(DictationState::Case::error)) return false;
    const QString message = QString::fromStdString(state.message);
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
        const double percent = std::isfinite(model.progress) ? std::clamp(model.progress, 0.0, 1.0) * 100.0 : 0.0;
        return QStringLiteral("Downloading the speech model\u2026 ") + QString::number(static_cast<int>(percent)) +
               QStringLiteral(" %");
    }
    if (model.onDisk) return QStringLiteral("The speech model is ready. Try again.");
    if (model.downloadFailure) return *model.downloadFailure;
    return TranscriptionError::description(TranscriptionError::Code::modelMissing);
}

}  // namespace tandro
