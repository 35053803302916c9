/*
 * Runs repeating ticks on Qt's main event loop: each timeout queues the tick, which later runs
 * only if its timer still exists and is active.
 */
#include "pipeline/timer_scheduler.h"

#include "platform/main_actor/main_actor.h"

#include <QPointer>
#include <QTimer>

#include <cmath>

namespace tandro {

namespace {

class MainLoopTimer : public RepeatingTimer {
public:
    MainLoopTimer(TimerScheduler::Interval interval, std::function<void()> tick) : timer_(new QTimer) {
        timer_->setTimerType(Qt::PreciseTimer);
        // Rounded to whole milliseconds, halves upward: 0.0625 s becomes 63 ms.
        timer_->setInterval(static_cast<int>(std::lround(interval.count() * 1000.0)));
        QObject::connect(timer_, &QTimer::timeout, timer_, [timer = QPointer<QTimer>(timer_), tick = std::move(tick)] {
            // The timer may be stopped or deleted between the timeout and the queued call, so both
            // are checked again; the guarded pointer turns null on deletion.
            runOnMain([timer, tick] {
                if (timer && timer->isActive()) tick();
            });
        });
        timer_->start();
    }
    ~MainLoopTimer() override { delete timer_; }

    void invalidate() override { timer_->stop(); }
    bool isValid() const override { return timer_->isActive(); }

private:
    QTimer* timer_;
};

}  // namespace

MainLoopTimerScheduler& MainLoopTimerScheduler::shared() {
    static MainLoopTimerScheduler scheduler;
    return scheduler;
}

std::unique_ptr<RepeatingTimer> MainLoopTimerScheduler::scheduleRepeating(Interval interval, std::function<void()> tick) {
    return std::make_unique<MainLoopTimer>(interval, std::move(tick));
}

}  // namespace tandro
