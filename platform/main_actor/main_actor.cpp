#include "platform/main_actor/main_actor.h"

#include <QCoreApplication>
#include <QThread>

#include <future>

namespace tandro {

void runOnMain(std::function<void()> work) { postToMain(std::move(work)); }

void runOnMainAndWait(const std::function<void()>& work) {
    if (QCoreApplication::instance() == nullptr || isMainThread()) {
        work();
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    runOnMain([&work, &done] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

bool isMainThread() {
    auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

QThreadPool& workerPool() {
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool();
        created->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        return created;
    }();
    return *pool;
}

}  // namespace tandro
