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
class ComputePool {
public:
    static ComputePool& shared();

    void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);
    std::size_t workerCount() const { return workers_; }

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
