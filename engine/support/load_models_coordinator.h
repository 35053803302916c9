#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <mutex>

namespace murmelo {

// Lets concurrent callers share one running load: the first caller runs its operation, and
// every caller arriving while it runs waits for that same operation and sees its outcome
// instead of starting its own. Once the operation has ended, the next caller starts anew.
class LoadModelsCoordinator {
public:
    // Runs the operation, or joins the one in flight; rethrows the failure of whichever ran.
    void run(const std::function<void()>& operation);

    // Callers currently waiting on another caller's load.
    std::size_t joinedCallers() const;
    bool hasInflightLoad() const;

private:
    mutable std::mutex mutex_;
    std::shared_future<void> inflightLoad_;
    std::size_t joined_ = 0;
};

}  // namespace murmelo
