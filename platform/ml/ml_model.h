#pragma once

#include <cstddef>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "platform/ml/ml_feature_provider.h"
#include "platform/ml/ml_model_configuration.h"
#include "platform/ml/ml_model_description.h"
#include "platform/ml/ml_prediction_options.h"

namespace murmelo {

class ModelProgram;

// A model loaded from a "<Name>.mlmodelc" folder: its manifest ("model.json")
// and weights. Predictions are safe to run from many threads at once.
class MLModel {
public:
    // Loads the model folder. Throws MLError with a message naming the path and
    // the fault when the folder, manifest or weights are missing or corrupt.
    static std::shared_ptr<MLModel> load(const std::filesystem::path& url,
                                         const MLModelConfiguration& configuration = {});
    ~MLModel();

    const std::filesystem::path& url() const { return url_; }
    const MLModelConfiguration& configuration() const { return configuration_; }
    const MLModelDescription& modelDescription() const { return description_; }
    // "melSpectrogram", "audioEncoder", "textDecoder" or "textDecoderContextPrefill".
    const std::string& kind() const { return kind_; }

    // Runs the model once. Every declared input must be present as a multi-array
    // of the declared shape (any element type; values are converted); outputs
    // come back in their declared element types. Throws MLError otherwise, and
    // MLPredictionStopped when the options' stop is requested before or during it.
    std::shared_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options = {}) const;
    // The same on a thread of its own; the future rethrows the prediction's error.
    std::future<std::shared_ptr<MLFeatureProvider>> asyncPrediction(std::shared_ptr<const MLFeatureProvider> input,
                                                                    const MLPredictionOptions& options = {}) const;

    // How often the encoder-dependent context of a text decoder was computed;
    // one computation per distinct encoder output is expected.
    std::size_t encoderContextComputations() const;

private:
    MLModel() = default;
    std::filesystem::path url_;
    MLModelConfiguration configuration_;
    MLModelDescription description_;
    std::string kind_;
    std::unique_ptr<ModelProgram> program_;
};

}  // namespace murmelo
