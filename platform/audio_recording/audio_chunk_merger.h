#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tandro {

// The chunks could not be joined into one file; the chunks are untouched.
// `code` is the system's error behind it when one is known (the disk is full,
// the folder is gone); empty for a failure of the audio itself.
class AudioMergeError : public std::runtime_error {
public:
    explicit AudioMergeError(const std::string& what, std::error_code code = {})
        : std::runtime_error(what), code_(code) {}
    const std::error_code& code() const { return code_; }

private:
    std::error_code code_;
};

// Joins audio files end to end into one AAC M4A file. The files are decoded
// and their samples encoded once into the output, so each file's audio follows
// the previous file's exactly (no encoder delay or padding in between) and the
// output is as long as the audio of the files; files without audio add nothing.
class AudioChunkMerger {
public:
    struct Options {
        // Skip files that cannot be opened instead of failing, and keep what can
        // be read of a damaged one; used when recovering a recording whose last
        // file was never finished.
        bool skipUnreadable = false;
    };

    struct Report {
        std::vector<std::filesystem::path> merged;   // files whose audio is in the output
        std::vector<std::filesystem::path> skipped;  // files without audio, or unreadable (when skipping)
        // Merged files whose end could not be read (when skipping): what came before the damage is merged.
        std::vector<std::filesystem::path> partial;
        std::int64_t samples = 0;  // in the output, per channel
    };

    // Writes `output`, which must not exist yet. The file is written under a
    // temporary name beside it, read back to check that it holds every sample,
    // and only then given its name, so `output` never holds a partial
    // file. Throws AudioMergeError when `output` exists, a file cannot be read
    // (unless skipped), the files' sample rates differ, no file has audio, or
    // the output cannot be written or checked.
    static Report merge(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                        Options options);
    static Report merge(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output) {
        return merge(inputs, output, Options{});
    }
};

}  // namespace tandro
