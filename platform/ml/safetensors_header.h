#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo {

// One tensor of a safetensors file.
struct SafetensorsTensor {
    std::string dtype;  // "F32", "F16", "BF16", "F64", "I32", "I64", "I8", "U8"
    std::vector<std::int64_t> shape;
    std::size_t begin = 0;  // byte range inside the data section
    std::size_t end = 0;

    std::size_t elementCount() const;
};

// The JSON header of a safetensors file, read without building a document: only the tensors'
// dtypes, shapes and byte ranges (and a few metadata strings) are kept, so reading a header
// costs memory in proportion to its tensors, and never more than a few times its length, however
// its bytes are arranged. Headers come from the network (a checkpoint's weights) and from disk.
class SafetensorsHeader {
public:
    // The longest header read (8 MiB): a Whisper checkpoint's is tens of kilobytes, the largest
    // public checkpoints' well under a megabyte.
    static constexpr std::uint64_t kMaxBytes = std::uint64_t{8} << 20;
    // Nesting of any value in the header, as the checkpoint's other JSON files are limited.
    static constexpr int kMaxDepth = 16;
    // A tensor of more dimensions than this is not one of a speech model.
    static constexpr std::size_t kMaxRank = 8;
    // Metadata strings kept; any further ones are skipped.
    static constexpr std::size_t kMaxMetadataEntries = 256;

    // What one tensor's entry holds, as far as it could be read.
    struct Entry {
        std::optional<std::string> dtype;
        // The shape, when it is a list of at most kMaxRank whole numbers (negative ones kept).
        std::optional<std::vector<std::int64_t>> shape;
        // The two data offsets, when they are a list of two whole numbers not below 0.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> dataOffsets;
    };
    // Hears each tensor's entry as it ends (its name and what it holds); false stops the reading
    // with `refusal` as the reason.
    using EntryHandler = std::function<bool(const std::string& name, const Entry& entry, std::string& refusal)>;

    // Reads `json`, calling `onEntry` for each tensor and keeping the "__metadata__" strings.
    // Throws HeaderError, naming the reason (never more of the header's text than a tensor's
    // name), when the header is longer than kMaxBytes, nested deeper than kMaxDepth, not JSON,
    // not an object, has an entry that is not an object, or when `onEntry` refuses (its refusal
    // is the message).
    static std::map<std::string, std::string> read(std::string_view json, const EntryHandler& onEntry);

    class HeaderError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
};

}  // namespace murmelo
