#pragma once

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/meeting.h"

namespace tandro {

class TranscriptTextCache;

// Finds the meetings whose transcript holds a search text, on a worker thread,
// so typing in the search field never waits for the disk. Only the newest
// query counts: a search started while an older one runs makes the older one
// stop at its next file, and only the newest delivers `finished`.
// The transcripts are read by a few threads, one file at a time each, so
// memory stays that of a few files whatever the library's size. Folded text
// is cached by file (modification time and size) up to a budget; a query
// reads only the files that changed since the last one or did not fit.
class TranscriptSearch : public QObject {
    Q_OBJECT

public:
    // The cache holds folded text of at most `cacheBudgetBytes`; files beyond
    // it are read for every query.
    explicit TranscriptSearch(std::size_t cacheBudgetBytes = kDefaultCacheBudget, QObject* parent = nullptr);
    ~TranscriptSearch() override;

    static constexpr std::size_t kDefaultCacheBudget = std::size_t{32} << 20;

    // Starts looking for `query` (ignoring case) in the "transcript.md" of
    // the meetings at `positions` of `meetings`; supersedes any search still
    // running. The list is shared with the caller, not copied (its meetings
    // are only read, and a caller's change to its own list detaches it).
    void search(const QString& query, QList<Meeting> meetings, std::vector<std::uint32_t> positions);
    // Drops the search in progress, if any; nothing is delivered for it.
    void cancel();
    // Whether a search has been started whose result has not been delivered.
    bool isSearching() const { return pending_; }
    // Blocks until the worker is idle (tests, benchmarks, shutdown). The
    // result still arrives through the event loop.
    void waitForWorker();
    // Forgets every cached transcript (benchmarks measure the cold case).
    void clearCache();
    // How many transcript files were read from disk so far.
    std::size_t cacheReads() const;

    // Whether `folded` (case-folded text) holds `foldedQuery`.
    static bool containsFolded(const QByteArray& folded, const QByteArray& foldedQuery);
    // The text compared by searches: Unicode case folding, as UTF-8.
    static QByteArray fold(const QString& text);
    // The same for UTF-8 bytes as they are on disk.
    static QByteArray foldUtf8(QByteArrayView utf8);

signals:
    // The ids of the meetings whose transcript holds `query`, for the newest
    // search only.
    void finished(const QString& query, const QSet<QUuid>& matches);

private:
    QThreadPool worker_;
    // Read transcripts alongside the worker during a search.
    QThreadPool readers_;
    std::shared_ptr<TranscriptTextCache> cache_;
    std::shared_ptr<std::atomic<quint64>> generation_;
    bool pending_ = false;
};

}  // namespace tandro
