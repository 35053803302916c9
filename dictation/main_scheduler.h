#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tandro {

// A piece of deferred work that can still be called off.
class ScheduledWork {
public:
    virtual ~ScheduledWork() = default;
    // The work will not run (no effect once it has run).
    virtual void cancel() = 0;
};

// Time and deferred work on the main thread for the dictation parts: the hold
// timer, the processing watchdog, the paste delays and restart back-off.
// The application uses QtMainScheduler; tests use a clock they move themselves.
class MainScheduler {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~MainScheduler() = default;

    virtual Clock::time_point now() const = 0;
    // Runs `work` once on the main thread, `delay` from now.
    virtual std::shared_ptr<ScheduledWork> after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

}  // namespace tandro
