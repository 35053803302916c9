#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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
    // Writes the file; throws MLError when it cannot.
    void write(const std::filesystem::path& file) const;

private:
    struct Entry {
        std::string dtype;
        std::vector<std::int64_t> shape;
        std::string bytes;
    };
    std::map<std::string, Entry> entries_;
    std::map<std::string, std::string> metadata_;
};

}  // namespace murmelo
