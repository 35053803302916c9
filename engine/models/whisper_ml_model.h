#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "engine/models/model_state.h"
#include "platform/ml/ml_compute_units.h"
#include "platform/ml/ml_model.h"

namespace murmelo {

// A holder of one model: the feature extractor, the audio encoder, the text
// decoder and the cache-prefill holder. The held model can be read while other
// threads predict with it; replacing it is not meant to overlap transcriptions.
class WhisperMLModel {
public:
    virtual ~WhisperMLModel() = default;

    std::shared_ptr<MLModel> model() const {
        std::lock_guard lock(modelMutex_);
        return model_;
    }
    void setModel(std::shared_ptr<MLModel> model) {
        std::lock_guard lock(modelMutex_);
        model_ = std::move(model);
    }

    // Loads the model folder at `url` with the compute units. In prewarm mode
    // the model is loaded once (so a bad folder is reported) and let go, and the
    // holder ends empty. Load failures (MLError, e.g. "Model file not found at
    // <path>") reach the caller unchanged. `maximumThreads` caps the CPU threads
    // one prediction uses (0: every CPU the process may use).
    virtual void loadModel(const std::filesystem::path& url, MLComputeUnits computeUnits, bool prewarmMode,
                           std::size_t maximumThreads = 0);
    // The held model becomes absent.
    virtual void unloadModel();
    // unloaded without a model, loaded with one.
    ModelState modelState() const { return model() ? ModelState::loaded : ModelState::unloaded; }

private:
    mutable std::mutex modelMutex_;
    std::shared_ptr<MLModel> model_;
};

}  // namespace murmelo
