#include "core/transcript_search.h"

#include "core/transcript_text_cache.h"

#include <string.h>

#include <QMetaObject>
#include <QPointer>

namespace tandro {

TranscriptSearch::TranscriptSearch(std::size_t cacheBudgetBytes, QObject* parent)
    : QObject(parent),
      cache_(std::make_shared<TranscriptTextCache>(cacheBudgetBytes)),
      generation_(std::make_shared<std::atomic<quint64>>(0)) {
    worker_.setMaxThreadCount(1);
    worker_.setExpiryTimeout(-1);
}

TranscriptSearch::~TranscriptSearch() {
    ++*generation_;  // a running search stops at its next file
    worker_.waitForDone();
}

QByteArray TranscriptSearch::fold(const QString& text) { return foldUtf8(text.toUtf8()); }

QByteArray TranscriptSearch::foldUtf8(QByteArrayView utf8) {
    // ASCII bytes fold on their own; each run of other bytes is decoded, folded
    // and encoded again. Simple case folding maps character by character, so
    // this equals folding the whole text, at a fraction of the cost for the
    // mostly-ASCII text of transcripts. Malformed bytes become U+FFFD.
    QByteArray folded;
    folded.reserve(utf8.size());
    qsizetype i = 0;
    const qsizetype n = utf8.size();
    while (i < n) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            folded.append(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte));
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < n && static_cast<unsigned char>(utf8[end]) >= 0x80) ++end;
        folded.append(QString::fromUtf8(utf8.sliced(i, end - i)).toCaseFolded().toUtf8());
        i = end;
    }
    return folded;
}

bool TranscriptSearch::containsFolded(const QByteArray& folded, const QByteArray& foldedQuery) {
    if (foldedQuery.isEmpty()) return true;
    // The C library's substring search scans long texts much faster than a
    // byte-by-byte matcher.
    return ::memmem(folded.constData(), static_cast<std::size_t>(folded.size()), foldedQuery.constData(),
                    static_cast<std::size_t>(foldedQuery.size())) != nullptr;
}

void TranscriptSearch::search(const QString& query, std::vector<Candidate> candidates) {
    const quint64 mine = ++*generation_;
    pending_ = true;
    QPointer<TranscriptSearch> self(this);
    auto generation = generation_;
    auto cache = cache_;
    worker_.start([self, generation, cache, mine, query, candidates = std::move(candidates)] {
        const QByteArray needle = fold(query);
        QSet<QUuid> matches;
        for (const Candidate& candidate : candidates) {
            if (generation->load() != mine) return;  // a newer query took over
            const std::optional<QByteArray> text = cache->foldedText(candidate.folder / "transcript.md");
            if (text && containsFolded(*text, needle)) matches.insert(candidate.id);
        }
        if (generation->load() != mine) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, mine, query, matches] {
                if (!self || generation->load() != mine) return;
                self->pending_ = false;
                emit self->finished(query, matches);
            },
            Qt::QueuedConnection);
    });
}

void TranscriptSearch::cancel() {
    ++*generation_;
    pending_ = false;
}

void TranscriptSearch::waitForWorker() { worker_.waitForDone(); }

void TranscriptSearch::clearCache() { cache_->clear(); }

std::size_t TranscriptSearch::cacheReads() const { return cache_->reads(); }

}  // namespace tandro
