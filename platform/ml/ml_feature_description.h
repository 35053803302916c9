#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ml/ml_feature_value.h"
#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// The shape and element type a model declares for a multi-array feature.
struct MLMultiArrayConstraint {
    std::vector<int> shape;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::Float32;
};

// What a model declares about one of its inputs or outputs.
struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::invalid;
    bool isOptional = false;
    std::optional<MLMultiArrayConstraint> multiArrayConstraint;
};

}  // namespace murmelo
