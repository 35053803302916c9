#pragma once

#include <QByteArray>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tandro {

// The case-folded text of transcript files, kept while the file's
// modification time and size stay the same. Holds at most a byte budget of
// text; a file that does not fit any more is read each time. Thread-safe.
class TranscriptTextCache {
public:
    explicit TranscriptTextCache(std::size_t budgetBytes) : budget_(budgetBytes) {}

    // The folded text of `file`, from the cache when the file is unchanged,
    // else read (damaged UTF-8 bytes as U+FFFD); nothing when it cannot be read.
    std::optional<QByteArray> foldedText(const std::filesystem::path& file);

    void clear();
    // How many files were read from disk so far (benchmarks, tests).
    std::size_t reads() const;

private:
    struct Entry {
        std::filesystem::file_time_type modified;
        std::uintmax_t size = 0;
        QByteArray folded;
    };

    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::size_t bytes_ = 0;
    std::size_t reads_ = 0;
};

}  // namespace tandro
