#pragma once

#include <QThreadPool>

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tandro {

// Qt's thread pool and event queue pass work between threads behind locks
// inside the Qt library. ThreadSanitizer sees those locks only when Qt itself
// is built with it (scripts/sanitize.sh loads such a build of Qt's core);
// with the installed Qt it would take every such hand-off for a data race. The
// helpers below also mark each hand-off for it, so either way it is seen: the
// sending thread once everything it passes is written, the receiving thread
// before it reads any of it. The marks cost nothing outside ThreadSanitizer
// builds.

// `key` names one hand-off; any address both sides know without reading the
// memory being handed over (the handed-over object itself, the pool).
void markHandOffSent(const void* key);
void markHandOffReceived(const void* key);

// Runs `job` on one of `pool`'s threads, like QThreadPool::start. Everything
// written before the call is visible to the job. The job is built here and
// only its address crosses to the pool, inside Qt's own copy of a small
// callable.
template <typename Job>
void startInPool(QThreadPool& pool, Job&& job) {
    using Stored = std::decay_t<Job>;
    auto* stored = new Stored(std::forward<Job>(job));
    QThreadPool* owner = &pool;
    markHandOffSent(stored);
    pool.start([stored, owner] {
        markHandOffReceived(stored);
        {
            std::unique_ptr<Stored> owned(stored);
            (*owned)();
        }
        markHandOffSent(owner);
    });
}

// QThreadPool::waitForDone for jobs started with startInPool: what they wrote
// is visible afterwards. On the main thread it keeps running the calls that
// pool jobs wait for there (runOnMainAndBlock) until the pool is done, so a job
// that waits for the main thread can still finish.
void waitForPool(QThreadPool& pool);
// The same, ending at `deadline` at the latest; true when the pool is done.
bool waitForPool(QThreadPool& pool, std::chrono::steady_clock::time_point deadline);

// Runs `call` on the main thread and returns once it has run; `call` must not
// throw. Whichever comes first runs it: the main thread's event loop, or the
// main thread waiting in waitForPool. Run right here when called on the main
// thread or when there is no QCoreApplication. Everything written before the
// call is visible to it, and what it wrote is visible afterwards.
void runOnMainAndBlock(const std::function<void()>& call);

// Queues `call` to run on the main thread's event loop, also when called from
// the main thread itself. Everything written before the call is visible to it.
// Without a QCoreApplication the call is dropped.
void postToMain(std::function<void()> call);

}  // namespace tandro
