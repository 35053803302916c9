#pragma once

#include <map>
#include <string>

#include "platform/ml/ml_feature_description.h"

namespace murmelo {

// A model's declared inputs and outputs, by name, and its free-form metadata.
struct MLModelDescription {
    std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
    std::map<std::string, std::string> metadata;
};

}  // namespace murmelo
