#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tandro {

// A repeating timer made by a TimerScheduler; it stops firing once invalidated
// or destroyed.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};

// Makes the repeating timers of the recording engine. The application's
// scheduler runs them on the main thread's event loop; tests use one whose
// time they move forward themselves.
//
// A tick may come late, and a timer whose ticks were all missed (the main
// thread was busy or the process was not run) fires once, not once per missed
// interval: whoever counts time by ticks asks `now` how much really passed.
class TimerScheduler {
public:
    using Interval = std::chrono::duration<double>;
    using Clock = std::chrono::steady_clock;

    virtual ~TimerScheduler() = default;

    // Calls `tick` every `interval` on the main thread, first one interval from now.
    virtual std::unique_ptr<RepeatingTimer> scheduleRepeating(Interval interval, std::function<void()> tick) = 0;
    // The time the timers keep: a steady clock.
    virtual Clock::time_point now() const = 0;
};

// Timers on the main thread's event loop (QTimer). Each tick queues its work on
// the loop instead of running it inside the timer's own event.
class MainLoopTimerScheduler : public TimerScheduler {
public:
    static MainLoopTimerScheduler& shared();
    std::unique_ptr<RepeatingTimer> scheduleRepeating(Interval interval, std::function<void()> tick) override;
    Clock::time_point now() const override { return Clock::now(); }
};

}  // namespace tandro
