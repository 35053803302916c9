/*
 * Stores numbers of one element type as a shape, strides counted in elements and a zero-filled
 * memory block that ends with its last owner. Constructors work out how many elements the shape
 * has and how many the strides span; element access turns an index into an offset and converts
 * through double. Taking a writable pointer raises the block's version, which together with the
 * storage observer and the end callbacks lets others notice that contents may have changed or are
 * gone.
 */
#include "platform/ml/ml_multi_array.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/ml/float16.h"
#include "platform/ml/ml_error.h"
#include "platform/ml/ml_multi_array_creation_error.h"
#include "platform/ml/shape_text.h"

namespace murmelo {

struct MLMultiArray::Storage {
    explicit Storage(std::size_t byteCount) : bytes(byteCount) {
        // std::aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become
        // 128. An empty array still gets 64 bytes, so data is not null for it either.
        const std::size_t rounded = ((byteCount + 63) / 64) * 64;
        data = std::aligned_alloc(64, rounded == 0 ? 64 : rounded);
        if (!data) {
            throw std::bad_alloc();
        }
        std::memset(data, 0, rounded == 0 ? 64 : rounded);
    }
    ~Storage() {
        // The memory goes first, so a callback cannot read the old values. The list is walked
        // without callbacksMutex because no owner is left that could add to it.
        std::free(data);
        // Callers only learn that their array is gone; a failing callback must not stop the others.
        for (auto& callback : endCallbacks) {
            try {
                callback();
            } catch (...) {
            }
        }
    }
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    void* data = nullptr;
    std::size_t bytes = 0;
    std::atomic<std::uint64_t> version{0};
    std::mutex callbacksMutex;
    std::vector<std::function<void()>> endCallbacks;
};

std::size_t elementSize(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::Float16:
        return 2;
    case MLMultiArrayDataType::Float32:
        return 4;
    case MLMultiArrayDataType::Float64:
        return 8;
    case MLMultiArrayDataType::Int32:
        return 4;
    case MLMultiArrayDataType::Int8:
        return 1;
    }
    // Reached only by a value outside the enum. It must not be zero, since the constructor divides
    // by the element size.
    return 1;
}

std::string_view dataTypeName(MLMultiArrayDataType type) {
    switch (type) {
    case MLMultiArrayDataType::Float16:
        return "Float16";
    case MLMultiArrayDataType::Float32:
        return "Float32";
    case MLMultiArrayDataType::Float64:
        return "Float64";
    case MLMultiArrayDataType::Int32:
        return "Int32";
    case MLMultiArrayDataType::Int8:
        return "Int8";
    }
    return "Unknown";
}

namespace {

// Row-major strides, built from the last dimension backwards: shape [2, 3, 4] gives 1, then 4,
// then 12, stored as {12, 4, 1}.
std::vector<int> contiguousStrides(const std::vector<int>& shape) {
    std::vector<int> strides(shape.size(), 1);
    std::int64_t stride = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        // Tested before the value is narrowed to int. As stride is at most the int maximum when
        // multiplied, the 64-bit product below cannot overflow.
        if (stride > std::numeric_limits<int>::max()) {
            throw MLError("Multi-array shape " + shapeText(shape) + " is too large");
        }
        strides[k] = static_cast<int>(stride);
        // An empty dimension counts as 1 so that the strides before it do not become zero: [2, 0,
        // 4] gives {4, 4, 1}. Negative dimensions are left for the constructor to refuse.
        stride *= std::max(shape[k], 1);
    }
    return strides;
}

double scalarAsDouble(const MLScalar& value) {
    return std::visit([](auto v) { return static_cast<double>(v); }, value);
}

// Converts the value to the element type, refusing values the type cannot hold.
double checkedValue(const MLScalar& value, MLMultiArrayDataType type) {
    const double v = scalarAsDouble(value);
    auto requireIntegerRange = [&](double low, double high) {
        // Only the range is tested, not whether the value is whole: 3.7 passes for Int32 and is
        // later cut to 3, while NaN and infinity are refused.
        if (!std::isfinite(v) || v < low || v > high) {
            throw std::invalid_argument("Value " + std::to_string(v) + " does not fit a " +
                                        std::string(dataTypeName(type)) + " multi-array");
        }
    };
    switch (type) {
    case MLMultiArrayDataType::Int32:
        requireIntegerRange(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
        break;
    case MLMultiArrayDataType::Int8:
        requireIntegerRange(-128.0, 127.0);
        break;
    default:
        break;
    }
    return v;
}

// The offset counts elements, not bytes, and is not checked here; callers do that first.
void writeElement(void* base, MLMultiArrayDataType type, std::size_t offset, double value) {
    switch (type) {
    case MLMultiArrayDataType::Float16:
        static_cast<std::uint16_t*>(base)[offset] = floatToHalf(static_cast<float>(value));
        break;
    case MLMultiArrayDataType::Float32:
        static_cast<float*>(base)[offset] = static_cast<float>(value);
        break;
    case MLMultiArrayDataType::Float64:
        static_cast<double*>(base)[offset] = value;
        break;
    case MLMultiArrayDataType::Int32:
        static_cast<std::int32_t*>(base)[offset] = static_cast<std::int32_t>(value);
        break;
    case MLMultiArrayDataType::Int8:
        static_cast<std::int8_t*>(base)[offset] = static_cast<std::int8_t>(value);
        break;
    }
}

double readElement(const void* base, MLMultiArrayDataType type, std::size_t offset) {
    switch (type) {
    case MLMultiArrayDataType::Float16:
        return halfToFloat(static_cast<const std::uint16_t*>(base)[offset]);
    case MLMultiArrayDataType::Float32:
        return static_cast<const float*>(base)[offset];
    case MLMultiArrayDataType::Float64:
        return static_cast<const double*>(base)[offset];
    case MLMultiArrayDataType::Int32:
        return static_cast<const std::int32_t*>(base)[offset];
    case MLMultiArrayDataType::Int8:
        return static_cast<const std::int8_t*>(base)[offset];
    }
    return 0;
}

}  // namespace

MLMultiArray::MLMultiArray() = default;

MLMultiArray::MLMultiArray(std::vector<int> shape, MLMultiArrayDataType dataType)
    : MLMultiArray(shape, dataType, contiguousStrides(shape)) {}

MLMultiArray::MLMultiArray(std::vector<int> shape, MLMultiArrayDataType dataType, std::vector<int> strides)
    : dataType_(dataType), shape_(std::move(shape)), strides_(std::move(strides)) {
    if (strides_.size() != shape_.size()) {
        throw MLError("Multi-array strides do not match shape " + shapeText(shape_));
    }
    std::size_t count = 1;
    // The storage reaches to the last addressable element, gaps included: shape [2, 3] with
    // strides {8, 1} has 6 elements, but its last offset is 1 * 8 + 2 * 1 = 10, so 11 are
    // allocated.
    std::size_t lastOffset = 0;
    bool anyEmpty = false;
    for (std::size_t k = 0; k < shape_.size(); ++k) {
        if (shape_[k] < 0 || strides_[k] < 0) {
            throw MLError("Multi-array shape " + shapeText(shape_) + " has a negative dimension or stride");
        }
        if (shape_[k] == 0) {
            anyEmpty = true;
            // Goes on rather than stopping, so that a negative dimension or stride further back is
            // still refused.
            continue;
        }
        if (count > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(shape_[k])) {
            throw MLError("Multi-array shape " + shapeText(shape_) + " is too large");
        }
        count *= static_cast<std::size_t>(shape_[k]);
        lastOffset += static_cast<std::size_t>(shape_[k] - 1) * static_cast<std::size_t>(strides_[k]);
    }
    count_ = anyEmpty ? 0 : count;
    storageElements_ = anyEmpty ? 0 : lastOffset + 1;
    // Caps the storage at 2^40 bytes. Dividing the limit keeps the byte count from overflowing
    // before it is tested; for Float32 that leaves 2^38 elements.
    if (storageElements_ > (std::size_t{1} << 40) / elementSize(dataType_)) {
        throw MLError("Multi-array shape " + shapeText(shape_) + " is too large");
    }
    storage_ = std::make_shared<Storage>(storageElements_ * elementSize(dataType_));
}

// Sees the array as a plane whose rows are the last dimension, with the other dimensions
// multiplied into the height: [2, 3, 100] gives {100, 6} and [100] gives {100, 1}. No plane exists
// for an empty shape, a negative dimension or a height beyond int.
std::optional<MLPixelBuffer> MLMultiArray::makePixelBuffer(const std::vector<int>& shape) {
    if (shape.empty()) {
        return std::nullopt;
    }
    std::int64_t height = 1;
    for (std::size_t k = 0; k + 1 < shape.size(); ++k) {
        if (shape[k] < 0) {
            return std::nullopt;
        }
        height *= shape[k];
        if (height > std::numeric_limits<int>::max()) {
            return std::nullopt;
        }
    }
    if (shape.back() < 0) {
        return std::nullopt;
    }
    return MLPixelBuffer{shape.back(), static_cast<int>(height)};
}

MLMultiArray MLMultiArray::initFilled(const std::vector<int>& shape, MLMultiArrayDataType dataType, MLScalar value) {
    const double converted = checkedValue(value, dataType);
    std::optional<MLPixelBuffer> plane;
    if (dataType == MLMultiArrayDataType::Float16) {
        plane = makePixelBuffer(shape);
        if (!plane) {
            throw MLMultiArrayCreationError(MLMultiArrayCreationError::Case::pixelBufferFailed);
        }
    }
    MLMultiArray array(shape, dataType);
    array.pixelBuffer_ = plane;
    // New storage is already zeroed, so a plain zero needs no writing. Negative zero compares
    // equal to 0.0 but has its sign bit set, so it is written.
    if (converted != 0.0 || std::signbit(converted)) {
        void* base = array.dataPointer();
        switch (dataType) {
        case MLMultiArrayDataType::Float16: {
            const std::uint16_t half = floatToHalf(static_cast<float>(converted));
            auto* p = static_cast<std::uint16_t*>(base);
            std::fill(p, p + array.count_, half);
            break;
        }
        case MLMultiArrayDataType::Float32: {
            auto* p = static_cast<float*>(base);
            std::fill(p, p + array.count_, static_cast<float>(converted));
            break;
        }
        case MLMultiArrayDataType::Float64: {
            auto* p = static_cast<double*>(base);
            std::fill(p, p + array.count_, converted);
            break;
        }
        case MLMultiArrayDataType::Int32: {
            auto* p = static_cast<std::int32_t*>(base);
            std::fill(p, p + array.count_, static_cast<std::int32_t>(converted));
            break;
        }
        case MLMultiArrayDataType::Int8:
            std::memset(base, static_cast<std::int8_t>(converted), array.count_);
            break;
        }
    }
    return array;
}

MLMultiArray MLMultiArray::initInt32(const std::vector<std::int64_t>& values, int dimensions) {
    if (dimensions < 1) {
        throw std::invalid_argument("initInt32 needs at least one dimension");
    }
    // The values go into the last dimension, the leading ones stay 1: three values with dimensions
    // = 4 give [1, 1, 1, 3].
    std::vector<int> shape(static_cast<std::size_t>(dimensions), 1);
    if (values.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::out_of_range("Too many values for an Int32 multi-array");
    }
    shape.back() = static_cast<int>(values.size());
    MLMultiArray array(shape, MLMultiArrayDataType::Int32);
    auto* p = array.data<std::int32_t>();
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (values[k] < std::numeric_limits<std::int32_t>::min() ||
            values[k] > std::numeric_limits<std::int32_t>::max()) {
            throw std::out_of_range("Value " + std::to_string(values[k]) + " does not fit a 32-bit integer");
        }
        p[k] = static_cast<std::int32_t>(values[k]);
    }
    return array;
}

void* MLMultiArray::dataPointer() {
    if (!storage_) {
        return nullptr;
    }
    // Counts the handing out of a writable pointer, not the writes through it. Code that keeps the
    // pointer and writes later does not raise the version again, and a read through a non-const
    // array raises it too. The relaxed order makes this a mere counter; it does not synchronise
    // the elements between threads.
    storage_->version.fetch_add(1, std::memory_order_relaxed);
    return storage_->data;
}

const void* MLMultiArray::dataPointer() const {
    return storage_ ? storage_->data : nullptr;
}

double MLMultiArray::number(std::size_t offset) const {
    if (offset >= storageElements_) {
        throw std::out_of_range("Multi-array offset " + std::to_string(offset) + " is outside the array");
    }
    return readElement(storage_->data, dataType_, offset);
}

void MLMultiArray::setNumber(std::size_t offset, double value) {
    // Tested before dataPointer() is called, so a refused write leaves the version as it was.
    if (offset >= storageElements_) {
        throw std::out_of_range("Multi-array offset " + std::to_string(offset) + " is outside the array");
    }
    writeElement(dataPointer(), dataType_, offset, value);
}

namespace {
std::size_t checkedIndexOffset(const std::vector<int>& index, const std::vector<int>& shape,
                               const std::vector<int>& strides) {
    if (index.size() != shape.size()) {
        throw std::out_of_range("Multi-array index " + shapeText(index) + " does not match shape " + shapeText(shape));
    }
    std::size_t offset = 0;
    for (std::size_t k = 0; k < index.size(); ++k) {
        if (index[k] < 0 || index[k] >= shape[k]) {
            throw std::out_of_range("Multi-array index " + shapeText(index) + " is outside shape " + shapeText(shape));
        }
        offset += static_cast<std::size_t>(index[k]) * static_cast<std::size_t>(strides[k]);
    }
    return offset;
}
}  // namespace

double MLMultiArray::numberAt(const std::vector<int>& index) const {
    return number(checkedIndexOffset(index, shape_, strides_));
}

void MLMultiArray::setNumberAt(const std::vector<int>& index, double value) {
    setNumber(checkedIndexOffset(index, shape_, strides_), value);
}

void MLMultiArray::fill(const std::vector<std::vector<int>>& indexes, MLScalar value) {
    // The value and all offsets are checked before the first write, so a bad one leaves both
    // contents and version untouched.
    const double converted = checkedValue(value, dataType_);
    std::vector<std::size_t> offsets;
    offsets.reserve(indexes.size());
    for (const auto& index : indexes) {
        const std::int64_t offset = linearOffset(index);
        if (offset < 0 || static_cast<std::size_t>(offset) >= storageElements_) {
            throw std::out_of_range("Multi-array index " + shapeText(index) + " is outside the array");
        }
        offsets.push_back(static_cast<std::size_t>(offset));
    }
    if (offsets.empty()) {
        return;
    }
    void* base = dataPointer();
    for (std::size_t offset : offsets) {
        writeElement(base, dataType_, offset, converted);
    }
}

void MLMultiArray::fillLastDimension(int lower, int upper, float value) {
    if (shape_.size() != 3 || shape_[0] != 1 || shape_[1] != 1) {
        throw std::invalid_argument("fillLastDimension needs a [1, 1, N] array, not " + shapeText(shape_));
    }
    // An empty range is accepted before the bounds are looked at, so 9..<9 on a length of 5 does
    // nothing and does not throw.
    if (lower >= upper) {
        return;
    }
    if (lower < 0 || upper > shape_[2]) {
        throw std::out_of_range("fillLastDimension range " + std::to_string(lower) + "..<" + std::to_string(upper) +
                                " is outside 0..<" + std::to_string(shape_[2]));
    }
    void* base = dataPointer();
    const auto stride = static_cast<std::size_t>(strides_[2]);
    if (dataType_ == MLMultiArrayDataType::Float32) {
        auto* p = static_cast<float*>(base);
        for (int i = lower; i < upper; ++i) {
            p[static_cast<std::size_t>(i) * stride] = value;
        }
        return;
    }
    for (int i = lower; i < upper; ++i) {
        writeElement(base, dataType_, static_cast<std::size_t>(i) * stride, value);
    }
}

// Sums index times stride without any bounds check; a negative index can give a negative offset,
// hence the signed result. If the lengths differ, only the shared leading dimensions count: index
// {1} with strides {12, 4, 1} gives 12.
std::int64_t MLMultiArray::linearOffset(const std::vector<int>& index,
                                        const std::optional<std::vector<int>>& strides) const {
    const std::vector<int>& used = strides ? *strides : strides_;
    std::int64_t offset = 0;
    const std::size_t n = std::min(index.size(), used.size());
    for (std::size_t k = 0; k < n; ++k) {
        offset += static_cast<std::int64_t>(index[k]) * static_cast<std::int64_t>(used[k]);
    }
    return offset;
}

MLMultiArray MLMultiArray::copy() const {
    MLMultiArray result;
    result.dataType_ = dataType_;
    result.shape_ = shape_;
    result.strides_ = strides_;
    result.count_ = count_;
    result.storageElements_ = storageElements_;
    result.pixelBuffer_ = pixelBuffer_;
    if (storage_) {
        // A fresh block starts at version 0 and without end callbacks; neither is taken over from
        // the source. The strides are kept, so the gaps between elements are copied too.
        result.storage_ = std::make_shared<Storage>(storage_->bytes);
        std::memcpy(result.storage_->data, storage_->data, storage_->bytes);
    }
    return result;
}

std::vector<float> MLMultiArray::toFloatVector() const {
    std::vector<float> values;
    values.reserve(count_);
    if (count_ == 0) {
        return values;
    }
    std::vector<int> index(shape_.size(), 0);
    for (std::size_t n = 0; n < count_; ++n) {
        std::size_t offset = 0;
        for (std::size_t k = 0; k < index.size(); ++k) {
            offset += static_cast<std::size_t>(index[k]) * static_cast<std::size_t>(strides_[k]);
        }
        values.push_back(static_cast<float>(readElement(storage_->data, dataType_, offset)));
        // Steps the index like an odometer, last dimension fastest: in shape [2, 3], [0, 2]
        // overflows to 0 and carries, giving [1, 0]. This keeps index order whatever the strides
        // are.
        for (std::size_t k = index.size(); k-- > 0;) {
            if (++index[k] < shape_[k]) {
                break;
            }
            index[k] = 0;
        }
    }
    return values;
}

// Each block counts from 0 by itself, so equal versions mean unchanged contents only when they
// come from the same storage.
std::uint64_t MLMultiArray::contentVersion() const {
    return storage_ ? storage_->version.load(std::memory_order_relaxed) : 0;
}

// The observer does not keep the elements alive; it expires once the last owner is gone.
std::weak_ptr<const void> MLMultiArray::storageObserver() const {
    return std::shared_ptr<const void>(storage_);
}

// The callback runs on whichever thread drops the last owner. It must not own this storage itself,
// or the storage would never end. Without storage it is discarded and not called.
void MLMultiArray::whenStorageEnds(std::function<void()> callback) const {
    if (!storage_) return;
    std::lock_guard lock(storage_->callbacksMutex);
    storage_->endCallbacks.push_back(std::move(callback));
}

}  // namespace murmelo
