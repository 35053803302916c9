#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandro {

// The chunks could not be joined into one file; the chunks are untouched.
class AudioMergeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Joins AAC M4A files end to end into one M4A file by copying their AAC
// packets (no re-encoding). Each file's audio follows the previous file's
// without a gap; files without an audio stream add nothing.
class AudioChunkMerger {
public:
    struct Options {
        // Skip files that cannot be opened or read instead of failing; used when
        // recovering a recording whose last file was never finished.
        bool skipUnreadable = false;
    };

    struct Report {
        std::vector<std::filesystem::path> merged;   // files whose audio is in the output
        std::vector<std::filesystem::path> skipped;  // files without audio, or unreadable (when skipping)
        std::int64_t packetCount = 0;
    };

    // Writes `output`, which must not exist yet. The file is written under a
    // temporary name beside it, read back to check that it holds every copied
    // packet, and only then given its name, so `output` never holds a partial
    // file. Throws AudioMergeError when `output` exists, a file cannot be read
    // (unless skipped), the files' audio formats differ, no file has audio, or
    // the output cannot be written or checked.
    static Report merge(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                        Options options);
    static Report merge(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output) {
        return merge(inputs, output, Options{});
    }
};

}  // namespace tandro
