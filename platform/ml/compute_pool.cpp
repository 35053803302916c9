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
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "platform/ml/cpu_budget.h"

namespace murmelo {

namespace {

using Clock = std::chrono::steady_clock;

inline void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// How long an idle worker, or a caller waiting for its last index, looks out
// before sleeping when no StayAwake scope asks for more: about what waking a
// sleeping thread costs.
constexpr auto kLookout = std::chrono::microseconds(50);

// How long a thread spins before it gives the processor away once.
constexpr auto kSpinBeforeYield = std::chrono::microseconds(250);

// A worker asked to sit out first checks whether another program keeps its
// processor busy: it offers the processor up to kOffers times, and the
// processor is busy when another thread takes it for longer than kTakenAway at
// least kTakenTimes times. Such a thread takes it for a whole time slice
// (milliseconds); offering a processor nobody else wants costs microseconds.
constexpr int kOffers = 6;
constexpr int kTakenTimes = 2;
constexpr auto kTakenAway = std::chrono::microseconds(100);
// Bounds of one sit-out.
constexpr auto kShortestSitOut = std::chrono::milliseconds(100);
constexpr auto kLongestSitOut = std::chrono::microseconds(3200000);

// True when other threads keep this thread's processor busy.
bool othersKeepThisProcessorBusy() {
    int taken = 0;
    for (int offer = 0; offer < kOffers && taken < kTakenTimes; ++offer) {
        const auto before = Clock::now();
        std::this_thread::yield();
        if (Clock::now() - before > kTakenAway) ++taken;
    }
    return taken >= kTakenTimes;
}

// Spins until done() or until keepGoing() turns false; true when done() held.
// Gives the processor away now and then, so that on a machine with more
// runnable threads than processors the thread being waited for gets to run;
// not more often, as a system call can cost as much as a short wait (on
// virtual machines in particular) and leaves the thread late for the work it
// looks out for.
template <typename Done, typename KeepGoing>
bool spinUntil(Done done, KeepGoing keepGoing) {
    auto yieldAt = Clock::now() + kSpinBeforeYield;
    for (unsigned round = 1;; ++round) {
        if (done()) return true;
        if (!keepGoing()) return false;
        for (int i = 0; i < 16; ++i) pauseBriefly();
        if (round % 32 == 0 && Clock::now() > yieldAt) {
            std::this_thread::yield();
            yieldAt = Clock::now() + kSpinBeforeYield;
        }
    }
}

// Locks a mutex that is only ever held briefly: several threads woken by the
// same new job try for it at once, and waiting in the kernel for such a short
// hold would cost far more than the hold.
void lockBriefly(std::mutex& mutex) {
    for (int attempt = 0; attempt < 256; ++attempt) {
        if (mutex.try_lock()) return;
        pauseBriefly();
    }
    mutex.lock();
}

// Keeps the calling thread to one CPU.
void runOnlyOn(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
}

// Threads (caller included) that parallelFor calls of this thread may use; 0 = no limit.
thread_local std::size_t threadLimit = 0;
// The pool's number of this thread; unset on threads the pool did not start.
thread_local std::size_t workerNumber = SIZE_MAX;
// StayAwake scopes alive on this thread.
thread_local int stayAwakeDepth = 0;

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
    std::atomic<std::uint64_t> pushed{0};    // jobs ever queued
    std::atomic<std::size_t> lookingOut{0};  // idle workers not sleeping
    std::atomic<std::size_t> wakeful{0};     // workers the StayAwake scopes ask to keep awake
    std::atomic<std::size_t> heldPlaces{0};  // keep-awake places held by workers
    std::atomic<Clock::rep> lookOutUntil{0};  // idle workers look out at least until then (Clock ticks)
    std::atomic<std::size_t> running{0};     // parallelFor calls that handed work to the workers and have not returned
    // Per worker, until when it sits out (Clock ticks; 0 when it takes part).
    std::unique_ptr<std::atomic<Clock::rep>[]> sitOutUntil;

    bool lookingOutAsked() const { return Clock::now().time_since_epoch().count() < lookOutUntil.load(std::memory_order_relaxed); }

    // The oldest job that takes another helper; drops jobs handed out completely.
    std::shared_ptr<Job> jobNeedingHelp() {
        std::erase_if(jobs, [](const std::shared_ptr<Job>& job) { return job->next.load() >= job->count; });
        for (const auto& job : jobs) {
            if (job->wantsHelp()) return job;
        }
        return nullptr;
    }

    // Keep-awake places: a worker holding one looks out for work without time
    // limit. There are as many places as the StayAwake scopes ask for; a
    // worker claims a free one when it turns idle, keeps it across the jobs it
    // helps with and gives it back once the scopes ask for fewer.
    bool holdPlace(bool held) {
        if (held) {
            if (heldPlaces.load() <= wakeful.load()) return true;
            heldPlaces.fetch_sub(1);
            return false;
        }
        for (std::size_t taken = heldPlaces.load(); taken < wakeful.load();) {
            if (heldPlaces.compare_exchange_weak(taken, taken + 1)) return true;
        }
        return false;
    }

    bool sitsOut(std::size_t worker) const { return sitOutUntil[worker].load(std::memory_order_relaxed) != 0; }

    // A worker asked to sit out takes part again at once when no other thread
    // wants its processor (it was held up for a moment only: a short-lived
    // thread, or its virtual processor woken late). Otherwise it sleeps for the
    // span it was asked to, and then twice as long each time it finds the
    // processor still busy: in a region it would hold up the others.
    void sitOutWhileBusy(std::size_t worker) {
        const auto left = [](Clock::rep until) { return Clock::duration(until) - Clock::now().time_since_epoch(); };
        Clock::rep until = sitOutUntil[worker].load(std::memory_order_relaxed);
        Clock::duration span = left(until);
        for (;;) {
            const bool busy = othersKeepThisProcessorBusy();
            if (busy) {
                std::this_thread::sleep_until(Clock::time_point(Clock::duration(until)));
                span = std::clamp<Clock::duration>(2 * span, kShortestSitOut, kLongestSitOut);
            }
            const Clock::rep next = busy ? (Clock::now() + span).time_since_epoch().count() : 0;
            if (sitOutUntil[worker].compare_exchange_strong(until, next, std::memory_order_relaxed)) {
                if (!busy) return;
                until = next;
            } else {
                span = left(until);  // asked to sit out anew meanwhile: `until` is the new time
            }
        }
    }

    // The next job a worker helps with: looks out for one briefly, or as long
    // as it holds a keep-awake place (`held`, kept between calls), then sleeps.
    // A worker asked to sit out does so first.
    std::shared_ptr<Job> nextJob(std::size_t worker, bool& held) {
        for (;;) {
            if (sitsOut(worker)) {
                if (held) {  // its keep-awake place goes to a worker that takes part
                    heldPlaces.fetch_sub(1);
                    held = false;
                }
                sitOutWhileBusy(worker);
            }
            const std::uint64_t seen = pushed.load();
            {
                lockBriefly(mutex);
                const std::lock_guard lock(mutex, std::adopt_lock);
                if (sitsOut(worker)) continue;
                if (auto job = jobNeedingHelp()) {
                    ++job->helpers;
                    return job;
                }
            }
            lookingOut.fetch_add(1);
            const auto until = Clock::now() + kLookout;
            const bool pushedAgain = spinUntil([&] { return pushed.load() != seen; },
                                               [&] { return (held = holdPlace(held)) || Clock::now() < until || lookingOutAsked(); });
            lookingOut.fetch_sub(1);
            if (pushedAgain) continue;
            std::unique_lock lock(mutex);
            std::shared_ptr<Job> job;
            wake.wait(lock, [&] {
                return sitsOut(worker) || (job = jobNeedingHelp()) != nullptr || heldPlaces.load() < wakeful.load();
            });
            if (job) {
                ++job->helpers;
                return job;
            }
        }
    }
};

ComputePool& ComputePool::shared() {
    // Lives for the whole process: workers never exit, so no thread is joined
    // while static objects are destroyed.
    static ComputePool* pool = new ComputePool(static_cast<std::size_t>(CpuBudget::current()) - 1);
    return *pool;
}

ComputePool::ComputePool(std::size_t workers) : state_(new State), workers_(workers) {
    state_->sitOutUntil = std::make_unique<std::atomic<Clock::rep>[]>(std::max<std::size_t>(workers, 1));
    // Each worker keeps to a CPU of its own, the first one left to the callers.
    // Workers look out for work by spinning, and the kernel's balancer does not
    // move a thread that ran a moment ago: two woken onto one CPU would stay
    // there, taking turns, while another CPU idles, and a parallel region would
    // wait for the one not running.
    const std::vector<int> cpus = CpuBudget::allowedCpus();
    for (std::size_t w = 0; w < workers; ++w) {
        const int cpu = cpus.size() > workers ? cpus[w + 1] : -1;
        std::thread([state = state_, w, cpu] {
            workerNumber = w;
            if (cpu >= 0) runOnlyOn(cpu);
            bool held = false;  // a keep-awake place
            for (;;) {
                const std::shared_ptr<Job> job = state->nextJob(w, held);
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

std::size_t ComputePool::currentWorker() const { return std::min(workerNumber, workers_); }

std::size_t ComputePool::wakefulWorkers() const { return std::min(workers_, state_->wakeful.load()); }

void ComputePool::lookOutFor(std::chrono::microseconds span) {
    const Clock::rep until = (Clock::now() + span).time_since_epoch().count();
    Clock::rep current = state_->lookOutUntil.load();
    while (current < until && !state_->lookOutUntil.compare_exchange_weak(current, until)) {
    }
}

void ComputePool::sitOut(std::size_t worker, std::chrono::microseconds span) {
    if (worker >= workers_) return;
    const auto until = Clock::now() + std::min<Clock::duration>(span, kLongestSitOut);
    state_->sitOutUntil[worker].store(until.time_since_epoch().count(), std::memory_order_relaxed);
}

bool ComputePool::waitUntilIdle(Clock::time_point deadline) const {
    while (state_->running.load() != 0) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::size_t ComputePool::sittingOut() const {
    std::size_t count = 0;
    for (std::size_t w = 0; w < workers_; ++w) count += state_->sitsOut(w) ? 1 : 0;
    return count;
}

ComputePool::ThreadLimit::ThreadLimit(std::size_t threads) : previous_(threadLimit) {
    if (threads > 0 && (threadLimit == 0 || threads < threadLimit)) threadLimit = threads;
}

ComputePool::ThreadLimit::~ThreadLimit() { threadLimit = previous_; }

ComputePool::StayAwake::StayAwake() : workers_(ComputePool::shared().threadsForCaller() - 1) {
    ++stayAwakeDepth;
    State& state = *ComputePool::shared().state_;
    if (workers_ == 0) return;
    state.wakeful.fetch_add(workers_);
    // Workers asleep since before this scope start looking out now, so the
    // first calls of the burst find them awake.
    std::lock_guard lock(state.mutex);
    for (std::size_t i = 0; i < workers_; ++i) state.wake.notify_one();
}

ComputePool::StayAwake::~StayAwake() {
    --stayAwakeDepth;
    ComputePool::shared().state_->wakeful.fetch_sub(workers_);
}

void ComputePool::parallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    const std::size_t helpers = std::min(threadsForCaller() - 1, count - 1);
    if (helpers == 0) {
        for (std::size_t i = 0; i < count; ++i) body(i);
        return;
    }
    // Counted until every index has run: a worker helping runs none after that.
    struct Running {
        std::atomic<std::size_t>& count;
        explicit Running(std::atomic<std::size_t>& counter) : count(counter) { count.fetch_add(1); }
        ~Running() { count.fetch_sub(1); }
    } running(state_->running);
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->count = count;
    job->limit = threadLimit;
    job->maxHelpers = helpers;
    {
        lockBriefly(state_->mutex);
        const std::lock_guard lock(state_->mutex, std::adopt_lock);
        state_->jobs.push_back(job);
        state_->pushed.fetch_add(1);
    }
    // Workers looking out find the job themselves; wake sleepers only for the rest.
    const std::size_t lookingOut = state_->lookingOut.load();
    for (std::size_t i = lookingOut; i < helpers; ++i) state_->wake.notify_one();
    job->work();
    {
        // Every index is handed out: no helper joins any more.
        lockBriefly(state_->mutex);
        const std::lock_guard lock(state_->mutex, std::adopt_lock);
        const auto it = std::find(state_->jobs.begin(), state_->jobs.end(), job);
        if (it != state_->jobs.end()) state_->jobs.erase(it);
    }
    const auto until = Clock::now() + kLookout;
    const bool awake = stayAwakeDepth > 0;
    if (spinUntil([&] { return job->done.load() == count; }, [&] { return awake || Clock::now() < until; })) return;
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done.load() == count; });
}

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
    ComputePool::shared().parallelFor(count, body);
}

}  // namespace murmelo
