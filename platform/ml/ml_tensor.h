#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ml/ml_multi_array.h"

namespace murmelo {

enum class MLTensorScalarType { Float16, Float32, Int32 };

// "Float16", "Float32", "Int32".
std::string scalarTypeName(MLTensorScalarType type);

// An immutable shaped tensor of numbers, as the samplers and filters compute
// them. Values are kept in index order.
class MLTensor {
public:
    MLTensor(std::vector<int> shape, std::vector<float> values, MLTensorScalarType type = MLTensorScalarType::Float32);
    MLTensor(std::vector<int> shape, std::vector<std::int32_t> values);
    // A tensor over an array's elements (Float16 arrays give Float16 tensors,
    // integer arrays Int32 tensors, the rest Float32).
    explicit MLTensor(const MLMultiArray& array);

    const std::vector<int>& shape() const { return shape_; }
    MLTensorScalarType scalarType() const { return type_; }

    // The scalars as 32-bit integers widened to 64 bits (floats are truncated).
    std::vector<std::int64_t> toIntArray() const;
    // Float32 scalars as they are, Int32 scalars converted. Any other scalar type
    // throws std::invalid_argument "Unsupported scalar type: <type>".
    std::vector<float> toFloatArray() const;
    // A multi-array of the same shape and element type (Float32 or Int32), with
    // the same failure for other scalar types.
    MLMultiArray toMultiArray() const;

    // The same results for callers that want them at once. This runtime computes
    // tensors eagerly, so these never wait on other work.
    std::vector<std::int64_t> asIntArray() const { return toIntArray(); }
    std::vector<float> asFloatArray() const { return toFloatArray(); }
    MLMultiArray asMultiArray() const { return toMultiArray(); }

private:
    std::vector<int> shape_;
    MLTensorScalarType type_;
    std::vector<float> floats_;
    std::vector<std::int32_t> ints_;
};

}  // namespace murmelo
