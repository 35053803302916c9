#pragma once

#include "platform/audio_recording/audio_recorder_settings.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tandro {

class FileOperations;

// The chunks could not be joined into one file; the chunks are untouched.
// `code` is the system's error behind it when one is known (the disk is full,
// the folder is gone); empty for a failure of the audio itself. `reason` says
// what went wrong in words for the user, naming the file it concerns
// ("chunk_1.m4a could not be read (Invalid data found when processing input)").
class AudioMergeError : public std::runtime_error {
public:
    explicit AudioMergeError(const std::string& reason, std::error_code code = {})
        : std::runtime_error("Could not merge the audio chunks: " + reason), reason_(reason), code_(code) {}
    const std::string& reason() const { return reason_; }
    const std::error_code& code() const { return code_; }

private:
    std::string reason_;
    std::error_code code_;
};

// Joins audio files end to end into one AAC M4A file. The files are decoded
// and their samples encoded once into the output, so each file's audio follows
// the previous file's exactly (no encoder delay or padding in between) and the
// output is as long as the audio of the files; files without audio add nothing.
// A file of any sample format, channel layout or rate is converted to the
// output's format (mono at the recording's rate) on the way.
class AudioChunkMerger {
public:
    struct Options {
        // Skip files that cannot be decoded instead of failing, and keep what can
        // be read of a damaged one; used when recovering a recording whose last
        // file was never finished. A name that holds no bytes (an empty file, no
        // regular file at all) is skipped as holding no audio.
        bool skipUnreadable = false;
        // The sample rate of the output: the recording format's.
        int sampleRate = AudioRecorderSettings{}.sampleRate;
        // The file system calls that flush and name the output; the system's when not set.
        FileOperations* files = nullptr;
    };

    // A file whose audio is not (or not all) in the output, and why.
    struct Unread {
        std::filesystem::path file;
        std::string reason;  // in words for the user
        friend bool operator==(const Unread&, const Unread&) = default;
    };

    struct Report {
        std::vector<std::filesystem::path> merged;   // files whose audio is in the output
        std::vector<std::filesystem::path> skipped;  // files read to their end that hold no audio
        // Files that could not be decoded at all (when skipping): nothing of them is in the output.
        std::vector<Unread> unreadable;
        // Merged files whose end could not be read (when skipping): what came before the damage is merged.
        std::vector<Unread> partial;
        std::int64_t samples = 0;  // in the output, per channel
        int sampleRate = 0;        // of the output
    };

    // Writes `output`, which must not exist yet. The file is written under a
    // temporary name beside it, read back to check that it holds every sample,
    // flushed to disk, and only then given its name, so `output` never holds a
    // partial file; the folder is flushed too, so once the merge returns the
    // merged file survives a power cut and the inputs may be removed. Throws AudioMergeError when `output` exists, a file cannot be read
    // (unless skipped), no file has audio, or the output cannot be written,
    // checked or flushed.
    static Report merge(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                        Options options);
    static Report merge(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output) {
        return merge(inputs, output, Options{});
    }

    // The hidden name a merge into `output` writes under before the file gets its own.
    static std::filesystem::path temporaryFileOf(const std::filesystem::path& output);

    // Removes what a merge into `output` left under its temporary name when
    // the power went after the merged file got its name but before the
    // temporary name's removal reached the disk; the folder is flushed after.
    // It goes only while `output` is whole, that is when both names are the
    // same file or hold the same bytes; otherwise (no `output`: the merge did
    // not finish, and the next one starts anew) it stays. Answers whether it
    // was removed.
    static bool removeLeftover(const std::filesystem::path& output, FileOperations* files = nullptr);

    // Why a merge that skips unreadable files would leave `file` out as
    // unreadable (it cannot be decoded, or is damaged before its first
    // sample), in words for the user; nothing when its audio can be read or
    // it holds none.
    static std::optional<std::string> whyUnreadable(const std::filesystem::path& file);
};

}  // namespace tandro
