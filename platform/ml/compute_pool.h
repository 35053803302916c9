#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace murmelo {

// The runtime's worker threads, shared by every prediction in the process.
// parallelFor hands out the indexes 0 ..< count one at a time to the caller and
// to idle workers and returns when all have run. Idle workers look out for
// new work for a moment and then sleep on a condition variable, so a busy
// machine (or many concurrent predictions) slows the work down gracefully
// instead of leaving threads burning time at barriers; a StayAwake scope keeps
// them looking out while a burst of short calls runs.
//
// The pool holds one thread fewer than the CPUs the process may use (see
// CpuBudget); the calling thread is the remaining one. Each worker keeps to a
// CPU of its own, the first one left to the callers. A ThreadLimit lowers how
// many threads (caller included) work on the calls made under it, including
// calls nested inside their bodies.
class ComputePool {
public:
    static ComputePool& shared();

    void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);
    std::size_t workerCount() const { return workers_; }
    // The number (0 ..< workerCount()) of the pool's worker running this, or
    // workerCount() on any other thread.
    std::size_t currentWorker() const;
    // Threads a parallelFor from this thread may use now: the limit in force,
    // or the workers plus the caller.
    std::size_t threadsForCaller() const;
    // Workers asked to stay awake now by the StayAwake scopes alive.
    std::size_t wakefulWorkers() const;
    // Idle workers look out for new work at least `span` from now before they
    // sleep: for a caller that will be back shortly with more (the next step of
    // a sequence), which then finds them awake instead of waiting for them to
    // be woken.
    void lookOutFor(std::chrono::microseconds span);

    // A worker that another program's thread kept off its processor while it
    // worked in a parallel region (a busy desktop) sits out the pool's work
    // while that program keeps its processor busy: it sleeps, so that the next
    // regions are split over the threads that run instead of waiting for the
    // one that does not. It checks at once, and again after `span`, then after
    // twice as long each time (up to a few seconds), and takes part again when
    // no other thread wants its processor.
    void sitOut(std::size_t worker, std::chrono::microseconds span);
    // Workers sitting out now (checking their processors included).
    std::size_t sittingOut() const;

    // Waits until no parallelFor runs, so that no worker is inside a body (the
    // workers are then idle: looking out for work or asleep), or until
    // `deadline`; true when none runs. For the process's end, after the work
    // that calls parallelFor was stopped: what the bodies read may go then.
    bool waitUntilIdle(std::chrono::steady_clock::time_point deadline) const;

    // While alive, parallelFor calls from this thread use at most `threads`
    // threads (0 leaves the current limit in place). Limits only ever narrow.
    class ThreadLimit {
    public:
        explicit ThreadLimit(std::size_t threads);
        ~ThreadLimit();
        ThreadLimit(const ThreadLimit&) = delete;
        ThreadLimit& operator=(const ThreadLimit&) = delete;

    private:
        std::size_t previous_;
    };

    // While alive, as many idle workers as a parallelFor from this thread may
    // use keep looking out for work instead of sleeping, and this thread's
    // calls wait for their last index without sleeping. For a burst of many
    // short calls, where waking a sleeping thread costs about as much as the
    // work it is woken for; end it when the burst ends, so an idle machine is
    // not kept busy. Scopes of several threads add up.
    class StayAwake {
    public:
        StayAwake();
        ~StayAwake();
        StayAwake(const StayAwake&) = delete;
        StayAwake& operator=(const StayAwake&) = delete;

    private:
        std::size_t workers_;
    };

    ComputePool(const ComputePool&) = delete;
    ComputePool& operator=(const ComputePool&) = delete;

private:
    explicit ComputePool(std::size_t workers);
    ~ComputePool() = default;
    struct State;
    State* state_;
    std::size_t workers_;
};

// Runs body(i) for i in 0 ..< count on the shared pool; serially when count < 2.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

}  // namespace murmelo
