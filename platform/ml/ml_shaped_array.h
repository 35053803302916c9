#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "platform/ml/float16.h"
#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// A shaped array of one scalar type (float, std::int32_t or Float16) with its
// values in index order, convertible to and from a multi-array.
template <typename Scalar>
class MLShapedArray {
    static_assert(std::is_same_v<Scalar, float> || std::is_same_v<Scalar, std::int32_t> ||
                      std::is_same_v<Scalar, Float16>,
                  "MLShapedArray holds float, std::int32_t or Float16 scalars");

public:
    MLShapedArray(std::vector<int> shape, std::vector<Scalar> scalars)
        : shape_(std::move(shape)), scalars_(std::move(scalars)) {}
    // The array's elements in index order, converted to Scalar.
    explicit MLShapedArray(const MLMultiArray& array) : shape_(array.shape()) {
        const auto values = array.toFloatVector();
        scalars_.reserve(values.size());
        for (float v : values) scalars_.push_back(static_cast<Scalar>(v));
    }

    const std::vector<int>& shape() const { return shape_; }
    const std::vector<Scalar>& scalars() const { return scalars_; }

    // A new multi-array of the matching element type (Float32, Int32 or Float16).
    MLMultiArray toMultiArray() const {
        constexpr MLMultiArrayDataType type = std::is_same_v<Scalar, float>          ? MLMultiArrayDataType::Float32
                                              : std::is_same_v<Scalar, std::int32_t> ? MLMultiArrayDataType::Int32
                                                                                     : MLMultiArrayDataType::Float16;
        MLMultiArray array(shape_, type);
        for (std::size_t i = 0; i < scalars_.size() && i < array.count(); ++i) {
            array.setNumber(i, static_cast<double>(static_cast<float>(scalars_[i])));
        }
        return array;
    }

private:
    std::vector<int> shape_;
    std::vector<Scalar> scalars_;
};

}  // namespace murmelo
