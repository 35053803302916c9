#pragma once

#include "platform/main_actor/thread_hand_off.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tandro {

// The main actor is the Qt GUI thread: all user-interface state and the published
// properties of observable services change there.

// Queues `work` to run on the main thread's event loop, also when called from the
// main thread itself (it then runs after the caller returns to the loop).
// Needs a QCoreApplication.
void runOnMain(std::function<void()> work);

// Runs `work` on the main thread and waits for it, passing on what it throws.
// Runs it right here when already on the main thread, or when there is no
// application object whose loop could take it. A main thread waiting for a
// pool (waitForPool) runs it too, so pool jobs may call this.
void runOnMainAndWait(const std::function<void()>& work);

// True on the thread that owns the QCoreApplication.
bool isMainThread();

// The pool for background work of the application.
QThreadPool& workerPool();

// The pool for requests over the network that wait on another machine: the backend's and the
// vendor's. Its threads mostly sleep in a wait for the answer, so it has many, and a slow server
// holds none of the worker pool's threads, which transcription, finalising and downloads need.
QThreadPool& networkPool();

// Runs `work` on `pool` and answers its future, which carries what `work` returns or throws.
// Come back to the main thread with `future.then(contextObject, ...)`.
template <typename Work>
auto runInPool(QThreadPool& pool, Work&& work) {
    using Result = std::invoke_result_t<std::decay_t<Work>&>;
    // The promise travels with the work, so the pool thread reports through it
    // only after the hand-off that makes the work visible to it.
    struct Job {
        std::decay_t<Work> work;
        QPromise<Result> promise;
    };
    auto job = std::make_shared<Job>(Job{std::forward<Work>(work), QPromise<Result>()});
    QFuture<Result> future = job->promise.future();
    job->promise.start();
    startInPool(pool, [job] {
        try {
            if constexpr (std::is_void_v<Result>) {
                job->work();
            } else {
                job->promise.addResult(job->work());
            }
        } catch (...) {
            job->promise.setException(std::current_exception());
        }
        job->promise.finish();
    });
    return future;
}

// runInPool on the worker pool.
template <typename Work>
auto runInBackground(Work&& work) {
    return runInPool(workerPool(), std::forward<Work>(work));
}

// runInPool on the network pool: for work that waits on a request to another machine.
template <typename Work>
auto runNetworkRequest(Work&& work) {
    return runInPool(networkPool(), std::forward<Work>(work));
}

}  // namespace tandro
