#pragma once

#include "tests/support/wait_scale.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace tandro::test {

// Waits for `done`, running this process's event loop meanwhile (the inserter's looks, the
// clipboard and D-Bus replies are served by it). The limit is for an unhurried machine; a
// sanitizer's build stretches it (waitScale).
inline bool waitUntil(const std::function<bool()>& done, int limitMs = 20000) {
    const int scaledMs = scaledWaitMs(limitMs);
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > scaledMs) return false;
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

}  // namespace tandro::test
