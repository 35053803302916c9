#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/half_matrix.h"
#include "platform/ml/safetensors_header.h"

namespace murmelo {

// Bytes per element of a safetensors dtype; 0 for a dtype this reader does not know.
std::size_t safetensorsDtypeSize(const std::string& dtype);

// Reader of the safetensors format: an 8-byte little-endian header length, a
// JSON header naming every tensor (dtype, shape, byte range) and the data.
// Every inconsistency (truncated file, bad header, ranges outside the data or
// not matching the shape) throws MLError naming the file; a header longer than
// SafetensorsHeader::kMaxBytes is refused before any byte of it is read. Files are mapped into
// memory, not copied: half-float tensors are used from the mapping as they are.
class SafetensorsFile {
public:
    // The longest JSON header read (SafetensorsHeader::kMaxBytes).
    static constexpr std::uint64_t kMaxHeaderBytes = SafetensorsHeader::kMaxBytes;

    enum class Residency {
        // Every page read in when the file is opened: loading pays for reading the file once, and
        // the weights are then used without page faults.
        preloaded,
        // Pages read in when first touched: a pass over the tensors one by one (conversion, a check
        // of a written file) touches only what it reads, and release() hands pages back.
        onDemand,
    };

    static SafetensorsFile open(const std::filesystem::path& file, Residency residency = Residency::preloaded);
    static SafetensorsFile parse(std::string bytes, const std::string& nameForErrors);

    const std::map<std::string, SafetensorsTensor>& tensors() const { return tensors_; }
    const std::map<std::string, std::string>& metadata() const { return metadata_; }
    bool contains(const std::string& name) const { return tensors_.count(name) != 0; }
    const SafetensorsTensor& tensor(const std::string& name) const;

    // The tensor's values converted to float (floating and integer dtypes).
    std::vector<float> floats(const std::string& name) const;
    // `count` values from element `first` of the tensor, converted to float into `out`.
    void readFloats(const std::string& name, std::size_t first, std::size_t count, float* out) const;
    // The tensor's stored bytes, unconverted.
    std::string rawBytes(const std::string& name) const;
    // The same bytes where they lie, valid while this file (or a copy) lives.
    std::string_view bytesOf(const std::string& name) const;
    // Lets the system drop the mapped pages of the tensor's first `bytes` bytes (all of them by
    // default) from this process's memory; they are read again from the file if used later.
    // Nothing happens for a file parsed from memory.
    void release(const std::string& name, std::size_t bytes = static_cast<std::size_t>(-1)) const;
    // Maps every page of the file into this process now (read from the file where the system does
    // not hold it in its cache), so that what follows uses the weights without page faults.
    void mapIn() const;
    // Lets the system drop every mapped page of the file from this process's memory (they stay in
    // the system's file cache while it has room, and are mapped again when used).
    void releaseAll() const;
    // The tensor's values, checking that its shape is the expected one.
    std::vector<float> floats(const std::string& name, const std::vector<std::int64_t>& expectedShape) const;
    // A [rows, columns] tensor (or [rows, columns / k, k], flattened) as half
    // floats: F16 data where it lies in the file, other dtypes converted once.
    HalfMatrix halfMatrix(const std::string& name, const std::vector<std::int64_t>& expectedShape) const;

private:
    struct Storage;
    static SafetensorsFile parseStorage(std::shared_ptr<const Storage> storage, const std::string& nameForErrors);
    const char* data() const;
    void checkShape(const std::string& name, const std::vector<std::int64_t>& expectedShape) const;

    std::string name_;
    std::shared_ptr<const Storage> storage_;
    std::size_t dataStart_ = 0;
    std::map<std::string, SafetensorsTensor> tensors_;
    std::map<std::string, std::string> metadata_;
};

}  // namespace murmelo
