#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace murmelo {

enum class MLMultiArrayDataType { Float16, Float32, Float64, Int32, Int8 };

std::size_t elementSize(MLMultiArrayDataType type);
// "Float16", "Float32", "Float64", "Int32", "Int8".
std::string_view dataTypeName(MLMultiArrayDataType type);

// A value handed to the fills. Whatever its type, it is converted to the array's
// element type; a value the element type cannot hold is refused.
using MLScalar = std::variant<float, double, std::int32_t, std::int64_t, std::int8_t>;

// Geometry of the half-float plane that backs a Float16 array: the last
// dimension is the width, the product of the others the height.
struct MLPixelBuffer {
    int width = 0;
    int height = 0;
};

// An n-dimensional array of numbers with shape and strides (in elements).
//
// The array is a handle: copies share the same storage, as the engine's records
// expect ("copies share the arrays"). Use copy() for an independent array.
// Storage is always initialised (zero) and 64-byte aligned. Every mutable access
// to the storage advances contentVersion(), which lets caches keyed on an array
// notice that its contents may have changed.
class MLMultiArray {
public:
    // An empty array: no storage, shape [], count 0.
    MLMultiArray();
    // A zero-filled array with contiguous (row-major) strides.
    // Throws MLError for a negative dimension or a size that does not fit memory.
    MLMultiArray(std::vector<int> shape, MLMultiArrayDataType dataType);
    // A zero-filled array with the given strides (one per dimension, in elements);
    // the storage covers the furthest addressable element.
    MLMultiArray(std::vector<int> shape, MLMultiArrayDataType dataType, std::vector<int> strides);

    // New array of the shape and element type with every element set to value
    // (converted to the element type). Float16 arrays sit on a pixel buffer and an
    // empty shape for them throws MLMultiArrayCreationError::pixelBufferFailed.
    // A value the element type cannot represent (NaN or out of range for an
    // integer type) throws std::invalid_argument.
    static MLMultiArray initFilled(const std::vector<int>& shape, MLMultiArrayDataType dataType, MLScalar value);
    // Int32 array of shape [1, ..., 1, values.size()] with `dimensions` entries
    // (dimensions >= 1). A value outside the 32-bit range throws std::out_of_range.
    static MLMultiArray initInt32(const std::vector<std::int64_t>& values, int dimensions);
    // The plane behind a Float16 array of the shape; nothing for an empty shape
    // or a plane too large to describe.
    static std::optional<MLPixelBuffer> makePixelBuffer(const std::vector<int>& shape);

    bool isEmpty() const { return storage_ == nullptr; }
    MLMultiArrayDataType dataType() const { return dataType_; }
    const std::vector<int>& shape() const { return shape_; }
    const std::vector<int>& strides() const { return strides_; }
    // Number of elements (product of the shape).
    std::size_t count() const { return count_; }
    // The pixel buffer behind a Float16 array made by initFilled.
    std::optional<MLPixelBuffer> pixelBuffer() const { return pixelBuffer_; }

    // Raw storage. The mutable form advances contentVersion().
    void* dataPointer();
    const void* dataPointer() const;
    template <typename T>
    T* data() {
        return static_cast<T*>(dataPointer());
    }
    template <typename T>
    const T* data() const {
        return static_cast<const T*>(dataPointer());
    }

    // Element at a storage offset (in elements), read or written as a number of
    // any element type. Throws std::out_of_range outside the storage.
    double number(std::size_t offset) const;
    void setNumber(std::size_t offset, double value);
    // Element at an index (one coordinate per dimension).
    double numberAt(const std::vector<int>& index) const;
    void setNumberAt(const std::vector<int>& index, double value);

    // Writes value at each index (offset from the array's strides). Indexes must
    // lie inside the array: one outside throws std::out_of_range before anything
    // is written.
    void fill(const std::vector<std::vector<int>>& indexes, MLScalar value);
    // For a [1, 1, N] array: sets the positions lower ..< upper of the last
    // dimension. Throws std::invalid_argument for another shape and
    // std::out_of_range for a range outside 0 ... N.
    void fillLastDimension(int lower, int upper, float value);
    // Sum of index[k] * strides[k] over the shorter of the two lists; the array's
    // own strides when none are given.
    std::int64_t linearOffset(const std::vector<int>& index,
                              const std::optional<std::vector<int>>& strides = std::nullopt) const;

    // Independent array with the same shape, type, strides and contents.
    MLMultiArray copy() const;
    // Elements in index order converted to float (for any element type).
    std::vector<float> toFloatVector() const;

    bool sharesStorageWith(const MLMultiArray& other) const { return storage_ && storage_ == other.storage_; }
    std::uint64_t contentVersion() const;
    // An observer of the storage that expires when the last array sharing it goes away.
    std::weak_ptr<const void> storageObserver() const;
    // Calls `callback` once the last array sharing the storage goes away, on the
    // thread that lets go of it (never for an array without storage).
    void whenStorageEnds(std::function<void()> callback) const;

private:
    struct Storage;
    std::shared_ptr<Storage> storage_;
    MLMultiArrayDataType dataType_ = MLMultiArrayDataType::Float32;
    std::vector<int> shape_;
    std::vector<int> strides_;
    std::size_t count_ = 0;
    std::size_t storageElements_ = 0;
    std::optional<MLPixelBuffer> pixelBuffer_;
};

}  // namespace murmelo
