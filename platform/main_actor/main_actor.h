#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrent>

#include <functional>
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
// application object whose loop could take it.
void runOnMainAndWait(const std::function<void()>& work);

// True on the thread that owns the QCoreApplication.
bool isMainThread();

// The pool for background work of the application.
QThreadPool& workerPool();

// Runs `work` on the worker pool and answers its future. Come back to the main
// thread with `future.then(contextObject, ...)`.
template <typename Work>
auto runInBackground(Work&& work) {
    return QtConcurrent::run(&workerPool(), std::forward<Work>(work));
}

}  // namespace tandro
