/*
 * Builds a spectrogram result from a given array and reads the features back through the base
 * record's lookup, which throws when they are absent.
 */
#include "engine/models/mel_spectrogram_output.h"

namespace murmelo {

MelSpectrogramOutput::MelSpectrogramOutput(MLMultiArray melspectrogram_features)
    : ModelOutputRecord({{"melspectrogram_features", MLFeatureValue(std::move(melspectrogram_features))}},
                        WhisperError::Kind::audioProcessingFailed) {}

MLMultiArray MelSpectrogramOutput::melspectrogram_features() const {
    return required("melspectrogram_features");
}

}  // namespace murmelo
