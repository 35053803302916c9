/*
 * Runs delayed tasks one at a time on a thread that sleeps until the earliest is due. Callers and
 * that thread meet in the Queue, whose mutex guards its tasks, counter and stop flag; a notify
 * after each change makes the thread look again. The mutex is free while a task runs, so a task
 * may schedule others.
 */
#include "core/thread_scheduler.h"

#include "platform/console/console_log.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

namespace tandro {

struct ThreadScheduler::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    // Sorted by due time, then by sequence number, so begin() is the next to run; tasks 4 and 5
    // with equal times run in that order.
    std::multimap<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> tasks;
    std::uint64_t sequence = 0;
    bool stopping = false;

    void run();
};

void ThreadScheduler::Queue::run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (tasks.empty()) {
            wake.wait(lock);
            continue;
        }
        // A copy, because the wait below releases the lock and the destructor may then take the
        // entry away.
        auto due = tasks.begin()->first.first;
        if (Clock::now() < due) {
            wake.wait_until(lock, due);
            continue;
        }
        auto task = std::move(tasks.begin()->second);
        tasks.erase(tasks.begin());
        lock.unlock();
        try {
            task();
        } catch (const std::exception& error) {
            consoleLog("Scheduler", std::string("task failed: ") + error.what());
        } catch (...) {
            consoleLog("Scheduler", "task failed");
        }
        // Destroy the task before taking the lock: its captures may own the
        // scheduler, whose destructor takes the lock too.
        task = nullptr;
        lock.lock();
    }
}

// The thread holds its own reference to the queue and not `this`, so it can still finish its loop
// once detached.
ThreadScheduler::ThreadScheduler()
    : queue_(std::make_shared<Queue>()), thread_([queue = queue_] { queue->run(); }) {}

ThreadScheduler::~ThreadScheduler() {
    // Swapped out and not cleared under the lock: destroying a task may run code that calls
    // after(), which locks the same mutex.
    decltype(queue_->tasks) dropped;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopping = true;
        dropped.swap(queue_->tasks);
    }
    queue_->wake.notify_all();
    // The dropped tasks are destroyed here, outside the lock.
    dropped.clear();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

Scheduler::Clock::time_point ThreadScheduler::now() const { return Clock::now(); }

void ThreadScheduler::after(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard lock(queue_->mutex);
        if (queue_->stopping) return;
        queue_->tasks.emplace(std::make_pair(Clock::now() + delay, queue_->sequence++), std::move(task));
    }
    queue_->wake.notify_all();
}

}  // namespace tandro
