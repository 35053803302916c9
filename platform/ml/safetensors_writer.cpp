/*
 * Collects whole tensors in memory and produces a safetensors file from them, as a string or on
 * disk. The add methods turn values into stored bytes keyed by name, and the header's byte ranges
 * are worked out only on output. Ranges and data stay in step because both come from walking the
 * same sorted map. The static header() takes a finished layout, so a writer that keeps no data can
 * use it too.
 */
#include "platform/ml/safetensors_writer.h"

#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/ml/float16.h"
#include "platform/ml/ml_error.h"

namespace murmelo {

void SafetensorsWriter::addFloat32(const std::string& name, std::vector<std::int64_t> shape,
                                   const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    addRaw(name, "F32", std::move(shape), std::move(bytes));
}

void SafetensorsWriter::addFloat16(const std::string& name, std::vector<std::int64_t> shape,
                                   const std::vector<float>& values) {
    std::vector<std::uint16_t> half(values.size());
    floatToHalf(values.data(), half.data(), values.size());
    std::string bytes(values.size() * 2, '\0');
    std::memcpy(bytes.data(), half.data(), bytes.size());
    addRaw(name, "F16", std::move(shape), std::move(bytes));
}

// A name added again replaces the earlier tensor. Nothing compares the shape with the byte count,
// so the caller must keep them in agreement.
void SafetensorsWriter::addRaw(const std::string& name, const std::string& dtype, std::vector<std::int64_t> shape,
                               std::string bytes) {
    entries_[name] = Entry{dtype, std::move(shape), std::move(bytes)};
}

std::string SafetensorsWriter::header(const std::map<std::string, SafetensorsTensor>& tensors,
                                      const std::map<std::string, std::string>& metadata) {
    // Starts as an object so that no tensors and no metadata give {} and not null.
    nlohmann::json header = nlohmann::json::object();
    for (const auto& [name, tensor] : tensors) {
        header[name] = {{"dtype", tensor.dtype}, {"shape", tensor.shape}, {"data_offsets", {tensor.begin, tensor.end}}};
    }
    if (!metadata.empty()) {
        header["__metadata__"] = metadata;
    }
    // Spaces, which JSON allows at the end, pad the text and count in its length: {} grows to 8
    // bytes, and the data starts at byte 16.
    std::string text = header.dump();
    while ((text.size() + 8) % 8 != 0) text += ' ';
    std::string out(8, '\0');
    std::uint64_t length = text.size();
    // Lowest byte first on any machine: a length of 304 (0x130) is stored as 30 01 and six zero
    // bytes.
    for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return out + text;
}

// Ranges come from the stored bytes, not the shapes: tensors of 24 and 8 bytes get 0 to 24 and 24
// to 32.
std::string SafetensorsWriter::layoutHeader() const {
    std::map<std::string, SafetensorsTensor> layout;
    std::size_t offset = 0;
    for (const auto& [name, entry] : entries_) {
        layout[name] = SafetensorsTensor{entry.dtype, entry.shape, offset, offset + entry.bytes.size()};
        offset += entry.bytes.size();
    }
    return header(layout, metadata_);
}

std::string SafetensorsWriter::bytes() const {
    std::string out = layoutHeader();
    for (const auto& [name, entry] : entries_) out += entry.bytes;
    return out;
}

void SafetensorsWriter::write(const std::filesystem::path& file) const {
    // Written piece by piece: no second copy of every tensor.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::string start = layoutHeader();
    out.write(start.data(), static_cast<std::streamsize>(start.size()));
    for (const auto& [name, entry] : entries_) out.write(entry.bytes.data(), static_cast<std::streamsize>(entry.bytes.size()));
    out.close();
    // Stream errors stick, so this one check after close() covers a failed open, any failed write
    // and the last flush.
    if (!out) {
        throw MLError("Could not write model weights to " + file.string());
    }
}

}  // namespace murmelo
