/*
 * Serves named values from an ordered map filled at construction or through set, and answers
 * lookups with copies of the stored entries.
 */
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/ml_feature_provider.h"

namespace murmelo {

// A feature provider over a map of names to values.
class MLDictionaryFeatureProvider : public MLFeatureProvider {
public:
    MLDictionaryFeatureProvider() = default;
    explicit MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue> features)
        : features_(std::move(features)) {}

    std::set<std::string> featureNames() const override {
        std::set<std::string> names;
        for (const auto& [name, value] : features_) names.insert(name);
        return names;
    }
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override {
        // find leaves the map unchanged for an absent name; operator[] would insert one and cannot
        // be used in a const method.
        const auto it = features_.find(name);
        if (it == features_.end()) return std::nullopt;
        return it->second;
    }
    // Replaces the value if the name already exists.
    void set(const std::string& name, MLFeatureValue value) { features_[name] = std::move(value); }

private:
    std::map<std::string, MLFeatureValue> features_;
};

}  // namespace murmelo
