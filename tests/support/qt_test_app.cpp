/*
 * Gives tests one process-wide QApplication and a bounded wait that runs its event loop.
 */
#include "tests/support/qt_test_app.h"

#include "tests/support/wait_scale.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>

namespace tandro::test {

QApplication& qtApp() {
    static QApplication* app = [] {
        // Overwrite flag 0 keeps a platform already set in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication holds on to argc and argv, so both must outlive it.
        static int argc = 1;
        static char name[] = "tandro-tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    qtApp();
    const std::chrono::milliseconds scaled = scaledWait(limit);
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // Checked after `done`, so a condition already true succeeds even with a zero limit.
        if (timer.elapsed() > scaled.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::yieldCurrentThread();
    }
    return true;
}

}  // namespace tandro::test
