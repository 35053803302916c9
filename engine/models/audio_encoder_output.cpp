/*
 * Wraps a ready-made embeddings array as an encoder result, so that reading it back takes the same
 * checked lookup as a prediction's output.
 */
#include "engine/models/audio_encoder_output.h"

namespace murmelo {

AudioEncoderOutput::AudioEncoderOutput(MLMultiArray encoder_output_embeds)
    : ModelOutputRecord({{"encoder_output_embeds", MLFeatureValue(std::move(encoder_output_embeds))}},
                        WhisperError::Kind::audioProcessingFailed) {}

MLMultiArray AudioEncoderOutput::encoder_output_embeds() const {
    return required("encoder_output_embeds");
}

}  // namespace murmelo
