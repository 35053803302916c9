/*
 * Serves the stored sample array to the model under the name "audio"; a lookup of another name
 * yields nothing.
 */
#include "engine/models/mel_spectrogram_input.h"

namespace murmelo {

std::set<std::string> MelSpectrogramInput::featureNames() const {
    return {"audio"};
}

std::optional<MLFeatureValue> MelSpectrogramInput::featureValue(const std::string& name) const {
    if (name == "audio") return MLFeatureValue(audio);
    return std::nullopt;
}

}  // namespace murmelo
