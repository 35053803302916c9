/*
 * Hands work to the Qt main thread, queued or waited for, and owns the two pools for work off it.
 */
#include "platform/main_actor/main_actor.h"

#include <QCoreApplication>
#include <QThread>

#include <exception>

namespace tandro {

void runOnMain(std::function<void()> work) { postToMain(std::move(work)); }

void runOnMainAndWait(const std::function<void()>& work) {
    std::exception_ptr failure;
    // The callable given here must not throw, so the exception is caught on the main thread and
    // rethrown in the waiting caller.
    runOnMainAndBlock([&work, &failure] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
}

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

QThreadPool& workerPool() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool();
        // At least 4 threads, even with fewer cores: 2 cores give 4, 16 give 16.
        created->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        return created;
    }();
    return *pool;
}

QThreadPool& networkPool() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool();
        created->setMaxThreadCount(32);
        return created;
    }();
    return *pool;
}

}  // namespace tandro
