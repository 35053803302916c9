#pragma once

#include <cstddef>
#include <functional>

namespace murmelo {

// The runtime's worker threads, shared by every prediction in the process.
// parallelFor hands out the indexes 0 ..< count one at a time to the caller and
// to idle workers and returns when all have run. Idle workers sleep on a
// condition variable instead of spinning, so a busy machine (or many
// concurrent predictions) slows the work down gracefully instead of leaving
// threads burning time at barriers.
//
// The pool holds one thread fewer than the CPUs the process may use (see
// CpuBudget); the calling thread is the remaining one. A ThreadLimit lowers
// how many threads (caller included) work on the calls made under it,
// including calls nested inside their bodies.
class ComputePool {
public:
    static ComputePool& shared();

    void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);
    std::size_t workerCount() const { return workers_; }
    // Threads a parallelFor from this thread may use now: the limit in force,
    // or the workers plus the caller.
    std::size_t threadsForCaller() const;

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
