#include "platform/main_actor/main_actor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace tandro {

void runOnMain(std::function<void()> work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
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
