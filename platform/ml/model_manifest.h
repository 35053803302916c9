#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ml/ml_feature_description.h"

namespace murmelo {

// The manifest ("model.json") of a model folder: which network it is, its
// dimensions, its declared inputs and outputs and the weights file.
//
//   { "kind": "textDecoder",
//     "dimensions": { "width": 384, ... },
//     "inputs":  [ { "name": "input_ids", "type": "multiArray", "dataType": "Int32", "shape": [1] }, ... ],
//     "outputs": [ ... ],
//     "weights": "weights.safetensors",
//     "metadata": { "source": "..." } }
struct ModelManifest {
    static constexpr const char* fileName = "model.json";

    std::string kind;
    std::map<std::string, nlohmann::json> dimensions;
    std::vector<MLFeatureDescription> inputs;
    std::vector<MLFeatureDescription> outputs;
    std::string weights;  // file name inside the model folder; empty when the model has none
    std::map<std::string, std::string> metadata;

    // Reads <folder>/model.json. Throws MLError naming the file and the fault.
    static ModelManifest load(const std::filesystem::path& modelFolder);
    static ModelManifest parse(const std::string& text, const std::string& nameForErrors);
    nlohmann::json toJson() const;
    void write(const std::filesystem::path& modelFolder) const;

    // A positive integer dimension; throws MLError when it is missing or not one.
    int dimension(const std::string& key) const;
    const MLFeatureDescription* input(const std::string& name) const;
    const MLFeatureDescription* output(const std::string& name) const;
};

// Short names used in manifests for element types ("Float16", ...).
MLMultiArrayDataType dataTypeFromName(const std::string& name);

}  // namespace murmelo
