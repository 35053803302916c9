#include "platform/ml/compute_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ml/cpu_budget.h"

namespace murmelo {

namespace {

inline void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Threads (caller included) that parallelFor calls of this thread may use; 0 = no limit.
thread_local std::size_t threadLimit = 0;

struct Job {
    const std::function<void(std::size_t)>* body = nullptr;
    std::size_t count = 0;
    std::size_t limit = 0;       // the caller's limit, handed on to nested calls
    std::size_t maxHelpers = 0;  // workers that may join the caller
    std::size_t helpers = 0;     // guarded by the pool's mutex
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex mutex;
    std::condition_variable finished;

    bool wantsHelp() const { return helpers < maxHelpers && next.load() < count; }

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
    std::atomic<std::uint64_t> pushed{0};  // jobs ever queued

    // The oldest job that takes another helper; drops jobs handed out completely.
    std::shared_ptr<Job> jobNeedingHelp() {
        std::erase_if(jobs, [](const std::shared_ptr<Job>& job) { return job->next.load() >= job->count; });
        for (const auto& job : jobs) {
            if (job->wantsHelp()) return job;
        }
        return nullptr;
    }
};

ComputePool& ComputePool::shared() {
    // Lives for the whole process: workers never exit, so no thread is joined
    // while static objects are destroyed.
    static ComputePool* pool = new ComputePool(static_cast<std::size_t>(CpuBudget::current()) - 1);
    return *pool;
}

ComputePool::ComputePool(std::size_t workers) : state_(new State), workers_(workers) {
    for (std::size_t w = 0; w < workers; ++w) {
        std::thread([state = state_] {
            for (;;) {
                std::shared_ptr<Job> job;
                {
                    std::unique_lock lock(state->mutex);
                    if (!(job = state->jobNeedingHelp())) {
                        // A decoder step queues a new product every few dozen
                        // microseconds: look out for one briefly before sleeping,
                        // as waking a sleeping thread costs about as much.
                        const std::uint64_t seen = state->pushed.load();
                        lock.unlock();
                        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
                        while (state->pushed.load() == seen && std::chrono::steady_clock::now() < until) {
                            for (int i = 0; i < 16; ++i) pauseBriefly();
                        }
                        lock.lock();
                        state->wake.wait(lock, [&] { return (job = state->jobNeedingHelp()) != nullptr; });
                    }
                    ++job->helpers;
                }
                threadLimit = job->limit;
                job->work();
                threadLimit = 0;
            }
        }).detach();
    }
}

std::size_t ComputePool::threadsForCaller() const {
    const std::size_t all = workers_ + 1;
    return threadLimit == 0 ? all : std::min(all, threadLimit);
}

ComputePool::ThreadLimit::ThreadLimit(std::size_t threads) : previous_(threadLimit) {
    if (threads > 0 && (threadLimit == 0 || threads < threadLimit)) threadLimit = threads;
}

ComputePool::ThreadLimit::~ThreadLimit() { threadLimit = previous_; }

void ComputePool::parallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    const std::size_t helpers = std::min(threadsForCaller() - 1, count - 1);
    if (helpers == 0) {
        for (std::size_t i = 0; i < count; ++i) body(i);
        return;
    }
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->count = count;
    job->limit = threadLimit;
    job->maxHelpers = helpers;
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back(job);
        state_->pushed.fetch_add(1);
    }
    if (helpers >= workers_) {
        state_->wake.notify_all();
    } else {
        for (std::size_t i = 0; i < helpers; ++i) state_->wake.notify_one();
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
