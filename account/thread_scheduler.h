#pragma once

#include "account/scheduler.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace tandro {

// A Scheduler with one background thread and the system clock. Tasks run in the
// order of their due time (equal times in the order they were scheduled).
class ThreadScheduler : public Scheduler {
public:
    ThreadScheduler();
    // Drops the tasks not yet due and waits for a running one to end.
    ~ThreadScheduler() override;

    Clock::time_point now() const override;
    void after(std::chrono::milliseconds delay, std::function<void()> task) override;

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> tasks_;
    std::uint64_t sequence_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tandro
