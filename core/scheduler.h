#pragma once

#include <chrono>
#include <functional>

namespace tandro {

// Time and deferred work for services that act on their own (periodic uploads,
// retries). Production code uses ThreadScheduler; tests use a manual one whose
// time they move forward themselves.
class Scheduler {
public:
    using Clock = std::chrono::system_clock;

    virtual ~Scheduler() = default;

    virtual Clock::time_point now() const = 0;
    // Runs `task` once, `delay` from now, on the scheduler's own thread. Tasks
    // never run at the same time as each other.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

}  // namespace tandro
