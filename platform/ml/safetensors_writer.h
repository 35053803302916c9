#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/ml/safetensors_file.h"

namespace murmelo {

// Writer of the same format. Tensors are written in name order.
class SafetensorsWriter {
public:
    void addFloat32(const std::string& name, std::vector<std::int64_t> shape, const std::vector<float>& values);
    // Stored as half floats.
    void addFloat16(const std::string& name, std::vector<std::int64_t> shape, const std::vector<float>& values);
    void addRaw(const std::string& name, const std::string& dtype, std::vector<std::int64_t> shape, std::string bytes);
    void setMetadata(const std::string& key, const std::string& value) { metadata_[key] = value; }
    std::string bytes() const;
    // The file's beginning for these tensors (byte ranges inside the data section) and metadata:
    // the 8-byte little-endian header length and the JSON header, padded to a multiple of 8.
    static std::string header(const std::map<std::string, SafetensorsTensor>& tensors,
                              const std::map<std::string, std::string>& metadata);
    // Writes the file; throws MLError when it cannot.
    void write(const std::filesystem::path& file) const;

private:
    std::string layoutHeader() const;

    struct Entry {
        std::string dtype;
        std::vector<std::int64_t> shape;
        std::string bytes;
    };
    std::map<std::string, Entry> entries_;
    std::map<std::string, std::string> metadata_;
};

}  // namespace murmelo
