#pragma once

#include "engine/models/audio_encoding.h"
#include "engine/models/whisper_ml_model.h"

namespace murmelo {

// Runs the audio-encoder model on mel features. Shared by concurrent
// transcriptions; it keeps no state besides its model.
class AudioEncoder : public WhisperMLModel, public AudioEncoding {
public:
    AudioEncoder() = default;

    std::optional<int> embedSize() const override;
    // Encoder frames per window (dimension 3 of the declared output).
    std::optional<int> sequenceLength() const;
    // Fails with WhisperError audioProcessingFailed "AudioEncoder input must be
    // MLMultiArray" for an empty array, before the model is looked at.
    std::optional<MLMultiArray> encodeFeatures(const MLMultiArray& features, std::stop_token stop = {}) override;
    // Fails with modelsUnavailable "Models are unavailable" without a model and
    // std::system_error (operation_canceled) when stop is requested, before the
    // prediction or while it runs (at the next of the encoder's stages).
    std::optional<MLMultiArray> encodeMelArray(const MLMultiArray& spectrogram, std::stop_token stop = {});
};

}  // namespace murmelo
