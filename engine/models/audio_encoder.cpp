/*
 * Runs the audio encoder model on a mel spectrogram and returns its embeddings, and reads the
 * embedding width and sequence length from the dimensions of the same output. encodeFeatures
 * rejects empty input and hands over to encodeMelArray, which needs a loaded model and honours the
 * stop token before and during the prediction.
 */
#include "engine/models/audio_encoder.h"

#include <system_error>
#include <utility>

#include "engine/models/audio_encoder_input.h"
#include "engine/models/audio_encoder_output.h"
#include "engine/models/model_utilities.h"
#include "engine/signposter.h"
#include "engine/whisper_error.h"
#include "platform/ml/ml_prediction_options.h"

namespace murmelo {

std::optional<int> AudioEncoder::embedSize() const {
    return ModelUtilities::outputDimension(model(), "encoder_output_embeds", 1);
}

std::optional<int> AudioEncoder::sequenceLength() const {
    return ModelUtilities::outputDimension(model(), "encoder_output_embeds", 3);
}

std::optional<MLMultiArray> AudioEncoder::encodeFeatures(const MLMultiArray& features, std::stop_token stop) {
    // Checked here alone, so a direct call of encodeMelArray goes without it.
    if (features.isEmpty()) {
        throw WhisperError::audioProcessingFailed("AudioEncoder input must be MLMultiArray");
    }
    return encodeMelArray(features, stop);
}

std::optional<MLMultiArray> AudioEncoder::encodeMelArray(const MLMultiArray& spectrogram, std::stop_token stop) {
    // Taken once, so that the check and the prediction below use the same model.
    const auto held = model();
    if (!held) {
        throw WhisperError::modelsUnavailable("Models are unavailable");
    }
    // A stop requested beforehand ends the call before the signpost interval opens or any input is
    // built.
    if (stop.stop_requested()) {
        throw std::system_error(std::make_error_code(std::errc::operation_canceled), "Audio encoding cancelled");
    }
    const ScopedSignpostInterval interval("EncodeAudio", audioEncodingSignposter());
    const AudioEncoderInput input(spectrogram);
    // The stop is asked between the encoder's stages as well, so a stop while it
    // runs ends it within a stage, with MLPredictionStopped (operation_canceled).
    MLPredictionOptions options;
    options.stop = std::move(stop);
    const AudioEncoderOutput output(held->prediction(input, options));
    return output.encoder_output_embeds();
}

}  // namespace murmelo
