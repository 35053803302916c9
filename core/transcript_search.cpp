#include "core/transcript_search.h"

#include "core/transcript_text_cache.h"
#include "platform/main_actor/thread_hand_off.h"

#include <string.h>

#include <QPointer>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <string_view>

namespace tandro {

TranscriptSearch::TranscriptSearch(std::size_t cacheBudgetBytes, QObject* parent)
    : QObject(parent),
      cache_(std::make_shared<TranscriptTextCache>(cacheBudgetBytes)),
      generation_(std::make_shared<std::atomic<quint64>>(0)) {
    worker_.setMaxThreadCount(1);
    worker_.setExpiryTimeout(-1);
    // Helpers of the search's own thread: a few files at a time, leaving
    // cores for the rest of the application.
    readers_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 3));
}

TranscriptSearch::~TranscriptSearch() {
    ++*generation_;  // a running search stops at its next file
    waitForPool(worker_);
}

QByteArray TranscriptSearch::fold(const QString& text) { return foldUtf8(text.toUtf8()); }

namespace {

// Texts up to this many bytes are searched without the C library's setup.
constexpr qsizetype kShortText = 256;

// Lower-cases the ASCII letters of `in` into `out`, eight bytes at a time;
// answers whether every byte was ASCII (other bytes are copied unchanged).
bool foldAscii(const char* in, char* out, qsizetype n) {
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    constexpr quint64 kHigh = 0x8080808080808080ULL;
    quint64 seen = 0;
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        ::memcpy(&word, in + i, 8);
        seen |= word;
        // Each byte's low seven bits plus an offset: the high bit then tells
        // whether the byte is at least 'A', and whether it is above 'Z'. No
        // sum carries into the next byte.
        const quint64 low = word & ~kHigh;
        const quint64 atLeastA = low + (0x80 - 'A') * kOnes;
        const quint64 aboveZ = low + (0x80 - 'Z' - 1) * kOnes;
        const quint64 upper = atLeastA & ~aboveZ & ~word & kHigh;
        word |= upper >> 2;  // 0x80 >> 2 is the 0x20 between the cases
        ::memcpy(out + i, &word, 8);
    }
    for (; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(in[i]);
        seen |= byte;
        out[i] = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
    }
    return (seen & kHigh) == 0;
}

}  // namespace

QByteArray TranscriptSearch::foldUtf8(QByteArrayView utf8) {
    // Transcripts are mostly ASCII, which folds byte by byte. Otherwise each
    // run of ASCII bytes folds on its own and each run of other bytes is
    // decoded, folded and encoded again. Simple case folding maps character
    // by character, so this equals folding the whole text. Malformed bytes
    // become U+FFFD.
    const qsizetype n = utf8.size();
    QByteArray folded(n, Qt::Uninitialized);
    if (foldAscii(utf8.data(), folded.data(), n)) return folded;
    folded.clear();
    folded.reserve(n);
    qsizetype i = 0;
    while (i < n) {
        qsizetype end = i;
        while (end < n && static_cast<unsigned char>(utf8[end]) < 0x80) ++end;
        if (end > i) {
            const qsizetype at = folded.size();
            folded.resize(at + (end - i));
            foldAscii(utf8.data() + i, folded.data() + at, end - i);
            i = end;
        }
        while (end < n && static_cast<unsigned char>(utf8[end]) >= 0x80) ++end;
        if (end > i) {
            folded.append(QString::fromUtf8(utf8.sliced(i, end - i)).toCaseFolded().toUtf8());
            i = end;
        }
    }
    return folded;
}

bool TranscriptSearch::containsFolded(const QByteArray& folded, const QByteArray& foldedQuery) {
    if (foldedQuery.isEmpty()) return true;
    // The C library's substring search scans long texts much faster than a
    // byte-by-byte matcher, but sets up a table on every call: a short text
    // (a title, names) is scanned for the query's first byte instead.
    if (folded.size() < kShortText) {
        return std::string_view(folded.constData(), static_cast<std::size_t>(folded.size()))
                   .find(std::string_view(foldedQuery.constData(), static_cast<std::size_t>(foldedQuery.size()))) !=
               std::string_view::npos;
    }
    return ::memmem(folded.constData(), static_cast<std::size_t>(folded.size()), foldedQuery.constData(),
                    static_cast<std::size_t>(foldedQuery.size())) != nullptr;
}

void TranscriptSearch::search(const QString& query, QList<Meeting> meetings, std::vector<std::uint32_t> positions) {
    const quint64 mine = ++*generation_;
    pending_ = true;
    QPointer<TranscriptSearch> self(this);
    auto generation = generation_;
    auto cache = cache_;
    QThreadPool* readers = &readers_;
    startInPool(worker_, [self, generation, cache, readers, mine, query, meetings = std::move(meetings),
                          positions = std::move(positions)] {
        const QByteArray needle = fold(query);
        // The readers take the next candidate from a shared counter, so a
        // slow file holds up only one of them.
        std::atomic<std::size_t> next{0};
        std::mutex found;
        QSet<QUuid> matches;
        const auto read = [&] {
            for (std::size_t i = next++; i < positions.size(); i = next++) {
                if (generation->load() != mine) return;  // a newer query took over
                const Meeting& meeting = meetings[positions[i]];
                const std::optional<QByteArray> text = cache->foldedText(meeting.folderURL / "transcript.md");
                if (text && containsFolded(*text, needle)) {
                    std::lock_guard lock(found);
                    matches.insert(meeting.id);
                }
            }
        };
        const int helpers = std::min(readers->maxThreadCount(), static_cast<int>(positions.size() / 64));
        for (int h = 0; h < helpers; ++h) startInPool(*readers, read);
        read();
        waitForPool(*readers);
        if (generation->load() != mine) return;
        postToMain([self, generation, mine, query, matches] {
            if (!self || generation->load() != mine) return;
            self->pending_ = false;
            emit self->finished(query, matches);
        });
    });
}

void TranscriptSearch::cancel() {
    ++*generation_;
    pending_ = false;
}

void TranscriptSearch::waitForWorker() { waitForPool(worker_); }

void TranscriptSearch::clearCache() { cache_->clear(); }

std::size_t TranscriptSearch::cacheReads() const { return cache_->reads(); }

}  // namespace tandro
