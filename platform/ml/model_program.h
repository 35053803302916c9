#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/ml/ml_multi_array.h"
#include "platform/ml/ml_prediction_options.h"
#include "platform/ml/model_manifest.h"

namespace murmelo {

// The computation behind one model kind. A program is built once from the
// manifest and weights and is then read-only: run() may be called from many
// threads at once. Inputs arrive already checked against the declared shapes.
class ModelProgram {
public:
    // An output: float values in index order of its declared shape, which the
    // model turns into the declared type, or an array already of exactly that
    // shape and type (a large output written in place), handed on as it is.
    using Output = std::variant<std::vector<float>, MLMultiArray>;
    // Built by emplacing each output: a braced list's elements are constant,
    // so the map would copy every vector out of it.
    using Outputs = std::map<std::string, Output>;

    virtual ~ModelProgram() = default;
    // Runs the model once. Where a program has long stages it honours the options'
    // stop between them (MLPredictionStopped) and reports each stage's beginning.
    virtual Outputs run(const std::map<std::string, MLMultiArray>& inputs, const MLPredictionOptions& options) const = 0;
    // Times the encoder-dependent context (cross-attention keys and values) was computed.
    virtual std::size_t contextComputations() const { return 0; }

    // Builds the program of the manifest's kind: "melSpectrogram", "audioEncoder",
    // "textDecoder" or "textDecoderContextPrefill". Throws MLError when the kind is
    // unknown, a declared feature does not fit the dimensions or a weight is missing.
    // `preloadWeights` as MLModelConfiguration::preloadWeights.
    static std::unique_ptr<ModelProgram> create(const ModelManifest& manifest, const std::filesystem::path& folder,
                                                bool preloadWeights = true);

protected:
    // Checks that the manifest declares the feature with exactly this shape.
    static void requireFeature(const ModelManifest& manifest, bool input, const std::string& name,
                               const std::vector<int>& shape);
};

}  // namespace murmelo
