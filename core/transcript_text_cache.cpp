/*
 * Serves a file's folded text from memory while its time and size match the stored entry, and
 * otherwise reads, folds and stores it. The lock is not held during disk work, so threads read in
 * parallel; two may read the same file, and the later one replaces the entry.
 */
#include "core/transcript_text_cache.h"

#include "core/transcript_search.h"
#include "core/utf8_text.h"

#include <system_error>

namespace tandro {

std::optional<QByteArray> TranscriptTextCache::foldedText(const std::filesystem::path& file) {
    std::error_code error;
    // Time and size are taken before the content: if the file changes in between, the entry
    // carries the old stamp and the next call reads again.
    const auto modified = std::filesystem::last_write_time(file, error);
    if (error) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    const std::string key = file.string();
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(key);
        if (found != entries_.end() && found->second.modified == modified && found->second.size == size) {
            return found->second.folded;  // shared, not copied (implicit sharing)
        }
    }
    std::error_code readError;
    const std::optional<std::string> bytes = readWholeFile(file, readError);
    QByteArray folded;
    if (bytes) folded = TranscriptSearch::foldUtf8(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())));
    std::lock_guard lock(mutex_);
    ++reads_;
    if (!bytes) return std::nullopt;
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        // The old text leaves the sum before the budget check. With a budget of 100 and 90 held,
        // 40 of them for this file, a new text of 45 fits: 50 + 45 = 95.
        bytes_ -= static_cast<std::size_t>(found->second.folded.size());
        entries_.erase(found);
    }
    if (bytes_ + static_cast<std::size_t>(folded.size()) <= budget_) {
        bytes_ += static_cast<std::size_t>(folded.size());
        entries_.emplace(key, Entry{modified, size, folded});
    }
    return folded;
}

void TranscriptTextCache::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    bytes_ = 0;
}

std::size_t TranscriptTextCache::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

}  // namespace tandro
