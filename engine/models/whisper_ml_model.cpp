/*
 * Loads a model from disk into the holder or empties it again.
 */
#include "engine/models/whisper_ml_model.h"

namespace murmelo {

void WhisperMLModel::loadModel(const std::filesystem::path& url, MLComputeUnits computeUnits, bool prewarmMode,
                               std::size_t maximumThreads) {
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    configuration.maximumThreads = maximumThreads;
    auto loaded = MLModel::load(url, configuration);
    // The load is finished before this swap, so a throwing load leaves the held model untouched.
    setModel(prewarmMode ? nullptr : std::move(loaded));
}

void WhisperMLModel::unloadModel() {
    setModel(nullptr);
}

}  // namespace murmelo
