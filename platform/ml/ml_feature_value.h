/*
 * Holds one value of a closed set of kinds in a variant and reports which kind it is. The
 * constructors and static factories fix the kind, type() reads it back, and each typed getter
 * yields a value only when its own kind is stored.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/ml/ml_multi_array.h"

namespace murmelo {

enum class MLFeatureType { invalid, int64, double_, string, multiArray };

// One named value passed to or returned by a model.
class MLFeatureValue {
public:
    MLFeatureValue() = default;
    explicit MLFeatureValue(MLMultiArray array) : value_(std::move(array)) {}
    static MLFeatureValue int64(std::int64_t value) { return MLFeatureValue(Value(value)); }
    static MLFeatureValue double_(double value) { return MLFeatureValue(Value(value)); }
    static MLFeatureValue string(std::string value) { return MLFeatureValue(Value(std::move(value))); }

    MLFeatureType type() const {
        // The case numbers are positions in the Value variant, so reordering or inserting
        // alternatives there means changing them here too.
        switch (value_.index()) {
        case 1:
            return MLFeatureType::int64;
        case 2:
            return MLFeatureType::double_;
        case 3:
            return MLFeatureType::string;
        case 4:
            return MLFeatureType::multiArray;
        default:
            // Index 0, the monostate of a default-constructed value, ends up here.
            return MLFeatureType::invalid;
        }
    }
    // The array when this value is a multi-array (the handle shares its storage).
    std::optional<MLMultiArray> multiArrayValue() const {
        if (const auto* array = std::get_if<MLMultiArray>(&value_)) {
            return *array;
        }
        return std::nullopt;
    }
    std::optional<std::int64_t> int64Value() const {
        // No conversion between kinds: a value made by int64(3) gives 3 here but nothing from
        // doubleValue().
        if (const auto* v = std::get_if<std::int64_t>(&value_)) return *v;
        return std::nullopt;
    }
    std::optional<double> doubleValue() const {
        if (const auto* v = std::get_if<double>(&value_)) return *v;
        return std::nullopt;
    }
    std::optional<std::string> stringValue() const {
        if (const auto* v = std::get_if<std::string>(&value_)) return *v;
        return std::nullopt;
    }

private:
    using Value = std::variant<std::monostate, std::int64_t, double, std::string, MLMultiArray>;
    explicit MLFeatureValue(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace murmelo
