/*
 * Runs delayed tasks one after another on a single thread. after() files a task under its due time
 * and wakes run(), which sleeps until the earliest one is due; mutex_ guards the queue, its
 * sequence counter and the stop flag.
 */
#include "account/thread_scheduler.h"

#include "platform/console/console_log.h"

#include <exception>

namespace tandro {

// thread_ is declared last, so the members run() uses exist before the thread starts.
ThreadScheduler::ThreadScheduler() : thread_([this] { run(); }) {}

ThreadScheduler::~ThreadScheduler() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

Scheduler::Clock::time_point ThreadScheduler::now() const { return Clock::now(); }

void ThreadScheduler::after(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.emplace(std::make_pair(Clock::now() + delay, sequence_++), std::move(task));
    }
    wake_.notify_all();
}

void ThreadScheduler::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto due = tasks_.begin()->first.first;
        if (Clock::now() < due) {
            // Waking proves nothing by itself: an earlier task may have arrived, so the loop looks
            // again.
            wake_.wait_until(lock, due);
            continue;
        }
        auto task = std::move(tasks_.begin()->second);
        tasks_.erase(tasks_.begin());
        // Unlocked so that the task can call after() itself without deadlocking.
        lock.unlock();
        try {
            task();
        } catch (const std::exception& error) {
            consoleLog("Scheduler", std::string("task failed: ") + error.what());
        } catch (...) {
            consoleLog("Scheduler", "task failed");
        }
        lock.lock();
    }
}

}  // namespace tandro
