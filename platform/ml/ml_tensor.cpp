/*
 * Holds a tensor's scalars in one of two vectors, ints_ for Int32 and floats_ for Float16 and
 * Float32, with type_ telling which one is in use. The constructors set up that pairing, and the
 * conversions read type_ before they touch a vector. Float16 is only a label here: its values are
 * kept as 32-bit floats, and toFloatArray and toMultiArray refuse it while toIntArray accepts it.
 */
#include "platform/ml/ml_tensor.h"

#include <stdexcept>

#include "platform/ml/ml_kernels.h"

namespace murmelo {

std::string scalarTypeName(MLTensorScalarType type) {
    switch (type) {
    case MLTensorScalarType::Float16:
        return "Float16";
    case MLTensorScalarType::Float32:
        return "Float32";
    case MLTensorScalarType::Int32:
        return "Int32";
    }
    return "Unknown";
}

namespace {
// An empty shape gives 1, the count of a scalar; a dimension of zero or less makes the count 0.
std::size_t elementCount(const std::vector<int>& shape) {
    std::size_t count = 1;
    for (int d : shape) count *= static_cast<std::size_t>(std::max(d, 0));
    return count;
}
}  // namespace

// Int32 is turned into Float32, because an Int32 type_ promises values in ints_ and this
// constructor fills floats_.
MLTensor::MLTensor(std::vector<int> shape, std::vector<float> values, MLTensorScalarType type)
    : shape_(std::move(shape)), type_(type == MLTensorScalarType::Int32 ? MLTensorScalarType::Float32 : type),
      floats_(std::move(values)) {
    if (floats_.size() != elementCount(shape_)) throw std::invalid_argument("Tensor values do not match its shape");
}

MLTensor::MLTensor(std::vector<int> shape, std::vector<std::int32_t> values)
    : shape_(std::move(shape)), type_(MLTensorScalarType::Int32), ints_(std::move(values)) {
    if (ints_.size() != elementCount(shape_)) throw std::invalid_argument("Tensor values do not match its shape");
}

MLTensor::MLTensor(const MLMultiArray& array) : shape_(array.shape()) {
    const auto values = kernels::readFloats(array);
    switch (array.dataType()) {
    case MLMultiArrayDataType::Int32:
    case MLMultiArrayDataType::Int8:
        type_ = MLTensorScalarType::Int32;
        ints_.assign(values.begin(), values.end());
        break;
    case MLMultiArrayDataType::Float16:
        type_ = MLTensorScalarType::Float16;
        floats_ = values;
        break;
    default:
        type_ = MLTensorScalarType::Float32;
        floats_ = values;
        break;
    }
}

std::vector<std::int64_t> MLTensor::toIntArray() const {
    if (type_ == MLTensorScalarType::Int32) return {ints_.begin(), ints_.end()};
    std::vector<std::int64_t> result;
    result.reserve(floats_.size());
    // The cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
    for (float v : floats_) result.push_back(static_cast<std::int32_t>(v));
    return result;
}

std::vector<float> MLTensor::toFloatArray() const {
    switch (type_) {
    case MLTensorScalarType::Float32:
        return floats_;
    case MLTensorScalarType::Int32:
        return {ints_.begin(), ints_.end()};
    default:
        throw std::invalid_argument("Unsupported scalar type: " + scalarTypeName(type_));
    }
}

MLMultiArray MLTensor::toMultiArray() const {
    switch (type_) {
    case MLTensorScalarType::Float32:
        return kernels::makeArray(shape_, MLMultiArrayDataType::Float32, floats_);
    case MLTensorScalarType::Int32: {
        MLMultiArray array(shape_, MLMultiArrayDataType::Int32);
        // The new array has contiguous strides, so index order is storage order and one straight
        // copy puts each value in place.
        std::copy(ints_.begin(), ints_.end(), array.data<std::int32_t>());
        return array;
    }
    default:
        throw std::invalid_argument("Unsupported scalar type: " + scalarTypeName(type_));
    }
}

}  // namespace murmelo
