/*
 * Turns a window of samples into log-mel features by wrapping the array as a model input, running
 * one prediction and reading the named output from the result. The size queries read the same
 * model's declared shapes and run no prediction.
 */
#include "engine/models/feature_extractor.h"

#include <system_error>
#include <utility>

#include "engine/models/mel_spectrogram_input.h"
#include "engine/models/mel_spectrogram_output.h"
#include "engine/models/model_utilities.h"
#include "engine/signposter.h"
#include "engine/whisper_error.h"
#include "platform/ml/ml_prediction_options.h"

namespace murmelo {

std::optional<int> FeatureExtractor::melCount() const {
    return ModelUtilities::outputDimension(model(), "melspectrogram_features", 1);
}

std::optional<int> FeatureExtractor::windowSamples() const {
    return ModelUtilities::inputDimension(model(), "audio", 0);
}

std::optional<MLMultiArray> FeatureExtractor::logMelSpectrogram(const MLMultiArray& audio, std::stop_token stop) {
    if (audio.isEmpty()) {
        throw WhisperError::audioProcessingFailed("FeatureExtractor input must be MLMultiArray");
    }
    // One local copy serves both the null test and the prediction, so the model that was tested is
    // the one that runs.
    const auto held = model();
    if (!held) {
        throw WhisperError::modelsUnavailable("Models are unavailable");
    }
    // Tested before the signpost interval opens, so a call that is already cancelled records no
    // interval and starts no prediction.
    if (stop.stop_requested()) {
        throw std::system_error(std::make_error_code(std::errc::operation_canceled), "Feature extraction cancelled");
    }
    const ScopedSignpostInterval interval("ExtractAudioFeatures", featureExtractorSignposter());
    const MelSpectrogramInput input(audio);
    // Asked between the spectrum's blocks of frames as well (MLPredictionStopped, operation_canceled).
    MLPredictionOptions options;
    options.stop = std::move(stop);
    const MelSpectrogramOutput output(held->prediction(input, options));
    return output.melspectrogram_features();
}

}  // namespace murmelo
