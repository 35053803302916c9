/*
 * Runs deferred work through single-shot Qt timers and hands back a handle that can call it off.
 * Cancelling sets a flag rather than stopping the timer, so the work and its captures live until
 * the timer fires.
 */
#include "dictation/qt_main_scheduler.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>

namespace tandro {
namespace {

class TimerWork : public ScheduledWork {
public:
    void cancel() override { cancelled.store(true); }
    std::atomic<bool> cancelled{false};
};

}  // namespace

QtMainScheduler& QtMainScheduler::shared() {
    static QtMainScheduler scheduler;
    return scheduler;
}

MainScheduler::Clock::time_point QtMainScheduler::now() const {
    return Clock::now();
}

std::shared_ptr<ScheduledWork> QtMainScheduler::after(std::chrono::milliseconds delay, std::function<void()> work) {
    auto handle = std::make_shared<TimerWork>();
    // The application object as context makes the callback run in its thread.
    QTimer::singleShot(delay, QCoreApplication::instance(), [handle, work = std::move(work)] {
        if (!handle->cancelled.load()) work();
    });
    return handle;
}

}  // namespace tandro
