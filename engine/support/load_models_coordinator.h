#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <mutex>

namespace murmelo {

// Lets concurrent callers share one running load: the first caller runs its operation, and
// every caller arriving while it runs waits for that same operation and sees its outcome
// instead of starting its own. Once the operation has ended, the next caller starts anew.
//
// A failed load is thrown to every caller, each on its own thread and each as an exception
// object of its own (one object thrown on several threads at once would be shared by their
// handlers): the standard exceptions and the engine's configuration error keep their type
// and text; any other failure reaches the joined callers as a std::runtime_error with its
// text. The caller that ran the operation gets the original.
class LoadModelsCoordinator {
public:
    // Runs the operation, or joins the one in flight; rethrows the failure of whichever ran.
    void run(const std::function<void()>& operation);

    // Callers currently waiting on another caller's load.
    std::size_t joinedCallers() const;
    bool hasInflightLoad() const;

private:
    // Throws a new copy of a failed load's exception; empty after a successful load.
    using FailureCopy = std::function<void()>;

    mutable std::mutex mutex_;
    std::shared_future<FailureCopy> inflightLoad_;
    std::size_t joined_ = 0;
};

}  // namespace murmelo
