#include "platform/ml/compute_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace murmelo {

namespace {

struct Job {
    const std::function<void(std::size_t)>* body = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex mutex;
    std::condition_variable finished;

    // Runs indexes until none are left; true when this call ran the last one.
    void work() {
        std::size_t ran = 0;
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            (*body)(i);
            ++ran;
        }
        if (ran > 0 && done.fetch_add(ran) + ran == count) {
            std::lock_guard lock(mutex);
            finished.notify_all();
        }
    }
};

}  // namespace

struct ComputePool::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Job>> jobs;
};

ComputePool& ComputePool::shared() {
    // Lives for the whole process: workers never exit, so no thread is joined
    // while static objects are destroyed.
    static ComputePool* pool = new ComputePool(std::max(1u, std::thread::hardware_concurrency()) - 1);
    return *pool;
}

ComputePool::ComputePool(std::size_t workers) : state_(new State), workers_(workers) {
    for (std::size_t w = 0; w < workers; ++w) {
        std::thread([state = state_] {
            for (;;) {
                std::shared_ptr<Job> job;
                {
                    std::unique_lock lock(state->mutex);
                    state->wake.wait(lock, [&] { return !state->jobs.empty(); });
                    job = state->jobs.front();
                    if (job->next.load() >= job->count) {
                        state->jobs.pop_front();  // handed out completely
                        continue;
                    }
                }
                job->work();
            }
        }).detach();
    }
}

void ComputePool::parallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    if (count == 1 || workers_ == 0) {
        for (std::size_t i = 0; i < count; ++i) body(i);
        return;
    }
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->count = count;
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(job);
    }
    if (count - 1 >= workers_) {
        state_->wake.notify_all();
    } else {
        for (std::size_t i = 0; i + 1 < count; ++i) state_->wake.notify_one();
    }
    job->work();
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done.load() == count; });
    lock.unlock();
    std::lock_guard queueLock(state_->mutex);
    const auto it = std::find(state_->jobs.begin(), state_->jobs.end(), job);
    if (it != state_->jobs.end()) state_->jobs.erase(it);
}

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
    ComputePool::shared().parallelFor(count, body);
}

}  // namespace murmelo
