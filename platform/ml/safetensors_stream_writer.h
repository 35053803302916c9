#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/ml/safetensors_file.h"

namespace murmelo {

// Writer of a safetensors file too large to hold in memory. The tensors are declared first (the
// header names every tensor's byte range), the file is opened, and then the tensors' bytes are
// appended in the order of declaration, in pieces of any size, and written as they come. Every
// few tens of megabytes the written range is pushed to disk and dropped from the page cache, so
// writing gigabytes leaves neither the output in this process's memory nor a pile of dirty pages.
class SafetensorsStreamWriter {
public:
    SafetensorsStreamWriter() = default;
    SafetensorsStreamWriter(const SafetensorsStreamWriter&) = delete;
    SafetensorsStreamWriter& operator=(const SafetensorsStreamWriter&) = delete;
    ~SafetensorsStreamWriter();

    // Adds a tensor after those declared before. Throws MLError for a name declared twice, an
    // unknown dtype or a call after open().
    void declare(const std::string& name, const std::string& dtype, std::vector<std::int64_t> shape);
    void setMetadata(const std::string& key, const std::string& value) { metadata_[key] = value; }
    // Creates (or truncates) the file and writes the header.
    void open(const std::filesystem::path& file);
    // The next `count` bytes of the data section. Throws MLError past the declared size or when
    // the file cannot be written.
    void append(const void* bytes, std::size_t count);
    // Checks that every declared byte was appended, writes out what is left and closes the file.
    void finish();

    // Bytes of the data section declared so far.
    std::uint64_t dataBytes() const { return dataBytes_; }

private:
    void writeOut(bool everything);

    std::map<std::string, SafetensorsTensor> tensors_;
    std::map<std::string, std::string> metadata_;
    std::uint64_t dataBytes_ = 0;
    std::uint64_t fileBytes_ = 0;  // header and data, known once opened
    std::filesystem::path file_;
    int descriptor_ = -1;
    std::uint64_t written_ = 0;    // bytes of the file written
    std::uint64_t submitted_ = 0;  // written back to disk from here on has been asked for
    std::uint64_t dropped_ = 0;    // before this, on disk and out of the page cache
};

}  // namespace murmelo
