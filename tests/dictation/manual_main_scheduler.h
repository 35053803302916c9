#pragma once

#include "dictation/main_scheduler.h"

#include <atomic>
#include <map>
#include <memory>
#include <utility>

namespace tandro::test {

// A main-thread scheduler whose clock moves only when the test says so. Due
// work runs inside advance(), on the test's thread, each at its own due time.
class ManualMainScheduler : public MainScheduler {
public:
    Clock::time_point now() const override { return now_.load(); }

    std::shared_ptr<ScheduledWork> after(std::chrono::milliseconds delay, std::function<void()> work) override {
        auto handle = std::make_shared<Handle>();
        tasks_.emplace(std::make_pair(now_.load() + delay, sequence_++), Task{handle, std::move(work)});
        return handle;
    }

    void advance(std::chrono::milliseconds step) {
        const auto target = now_.load() + step;
        while (!tasks_.empty() && tasks_.begin()->first.first <= target) {
            auto node = tasks_.extract(tasks_.begin());
            now_ = std::max(now_.load(), node.key().first);
            if (!node.mapped().handle->cancelled) node.mapped().work();
        }
        now_ = target;
    }

    // Time that passes while the main thread is blocked in a wait: the clock moves on from
    // another thread, and the work that comes due meanwhile runs at the next advance.
    void passWhileBlocked(std::chrono::milliseconds step) { now_ = now_.load() + step; }

    // Work still waiting (not cancelled).
    std::size_t pending() const {
        std::size_t count = 0;
        for (const auto& [key, task] : tasks_) count += task.handle->cancelled ? 0 : 1;
        return count;
    }

private:
    struct Handle : ScheduledWork {
        void cancel() override { cancelled = true; }
        bool cancelled = false;
    };
    struct Task {
        std::shared_ptr<Handle> handle;
        std::function<void()> work;
    };

    std::atomic<Clock::time_point> now_{Clock::time_point(std::chrono::hours(1000))};
    std::map<std::pair<Clock::time_point, unsigned long>, Task> tasks_;
    unsigned long sequence_ = 0;
};

}  // namespace tandro::test
