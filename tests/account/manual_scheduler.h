#pragma once

#include "core/scheduler.h"

#include <iterator>
#include <map>
#include <mutex>
#include <utility>

namespace tandro::test {

// A scheduler whose clock only moves when the test says so. Due tasks run on the
// test's thread inside advance().
class ManualScheduler : public Scheduler {
public:
    explicit ManualScheduler(Clock::time_point start) : now_(start) {}

    Clock::time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    void after(std::chrono::milliseconds delay, std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.emplace(std::make_pair(now_ + delay, sequence_++), std::move(task));
    }

    // Moves the clock forward, running every task that falls due on the way
    // (including tasks those tasks schedule), each at its own due time.
    void advance(std::chrono::milliseconds step) {
        Clock::time_point target;
        {
            std::lock_guard lock(mutex_);
            target = now_ + step;
        }
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty() || tasks_.begin()->first.first > target) break;
                now_ = std::max(now_, tasks_.begin()->first.first);
                task = std::move(tasks_.begin()->second);
                tasks_.erase(tasks_.begin());
            }
            task();
        }
        std::lock_guard lock(mutex_);
        now_ = target;
    }

    void runDue() { advance(std::chrono::milliseconds(0)); }

private:
    mutable std::mutex mutex_;
    Clock::time_point now_;
    std::multimap<std::pair<Clock::time_point, unsigned long>, std::function<void()>> tasks_;
    unsigned long sequence_ = 0;
};

}  // namespace tandro::test
