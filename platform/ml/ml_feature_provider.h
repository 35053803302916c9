#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/ml/ml_feature_value.h"

namespace murmelo {

// A set of named feature values: what a prediction takes and what it returns.
class MLFeatureProvider {
public:
    virtual ~MLFeatureProvider() = default;
    virtual std::set<std::string> featureNames() const = 0;
    // The value of the named feature, nothing for a name the provider does not carry.
    virtual std::optional<MLFeatureValue> featureValue(const std::string& name) const = 0;
};

}  // namespace murmelo
