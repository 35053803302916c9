#pragma once

#include "core/scheduler.h"

#include <memory>
#include <thread>

namespace tandro {

// A Scheduler with one background thread and the system clock. Tasks run in the
// order of their due time (equal times in the order they were scheduled).
class ThreadScheduler : public Scheduler {
public:
    ThreadScheduler();
    // Drops the tasks not yet due and waits for a running one to end. When the
    // last reference to the scheduler's owner goes away inside one of its own
    // tasks, the destructor runs on the scheduler's thread: it then lets that
    // thread finish on its own instead of joining itself.
    ~ThreadScheduler() override;

    Clock::time_point now() const override;
    void after(std::chrono::milliseconds delay, std::function<void()> task) override;

private:
    struct Queue;  // shared with the thread, so it outlives a self-destruction

    std::shared_ptr<Queue> queue_;
    std::thread thread_;
};

}  // namespace tandro
