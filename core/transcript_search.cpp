#include "core/transcript_search.h"

#include "core/transcript_text_cache.h"

#include <QByteArrayMatcher>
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

QByteArray TranscriptSearch::fold(const QString& text) { return text.toCaseFolded().toUtf8(); }

bool TranscriptSearch::containsFolded(const QByteArray& folded, const QByteArray& foldedQuery) {
    return QByteArrayView(folded).contains(QByteArrayView(foldedQuery));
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
            const std::optional<QByteArray> text = cache->foldedText(candidate.transcript);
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
