/*
 * Lets callers that arrive during a load wait for it instead of starting another. The first caller
 * publishes a shared future, runs the operation without the lock and then settles the promise; the
 * others wait and throw their own copy of a failure. The future is cleared before the promise is
 * settled, so a caller woken by the outcome can start a fresh load rather than join the finished
 * one.
 */
#include "engine/support/load_models_coordinator.h"

#include "engine/support/pellam_core_error.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace murmelo {

namespace {

// Compares the dynamic type, where a catch clause would also accept derived types. A class derived
// from std::out_of_range therefore matches none of the checks and is copied as std::runtime_error.
template <typename Error>
bool isExactly(const std::exception& error) {
    return typeid(error) == typeid(Error);
}

// Each call throws a new exception of the failure's type with its text (see the header for
// the types kept). What it captures is only read, so joined callers may call it at once.
std::function<void()> copyOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        std::string text = error.what();
        if (isExactly<PellamCoreError>(error)) {
            return [text] { throw PellamCoreError::invalidConfiguration(text); };
        }
        if (isExactly<std::invalid_argument>(error)) return [text] { throw std::invalid_argument(text); };
        if (isExactly<std::domain_error>(error)) return [text] { throw std::domain_error(text); };
        if (isExactly<std::length_error>(error)) return [text] { throw std::length_error(text); };
        if (isExactly<std::out_of_range>(error)) return [text] { throw std::out_of_range(text); };
        if (isExactly<std::logic_error>(error)) return [text] { throw std::logic_error(text); };
        if (isExactly<std::range_error>(error)) return [text] { throw std::range_error(text); };
        if (isExactly<std::overflow_error>(error)) return [text] { throw std::overflow_error(text); };
        if (isExactly<std::underflow_error>(error)) return [text] { throw std::underflow_error(text); };
        if (isExactly<std::bad_alloc>(error)) return [] { throw std::bad_alloc(); };
        return [text] { throw std::runtime_error(text); };
    } catch (...) {
        return [] { throw std::runtime_error("unknown error"); };
    }
}

}  // namespace

void LoadModelsCoordinator::run(const std::function<void()>& operation) {
    std::unique_lock lock(mutex_);
    if (inflightLoad_.valid()) {
        // A copy taken under the lock, because the loading caller resets the member while others
        // may still be waiting.
        const std::shared_future<FailureCopy> load = inflightLoad_;
        ++joined_;
        lock.unlock();
        load.wait();
        {
            std::lock_guard relock(mutex_);
            --joined_;
        }
        // An empty function stands for success; otherwise the call throws.
        if (const FailureCopy& throwCopy = load.get()) throwCopy();
        return;
    }
    std::promise<FailureCopy> promise;
    const std::shared_future<FailureCopy> load = promise.get_future().share();
    inflightLoad_ = load;
    lock.unlock();

    std::exception_ptr failure;
    try {
        // An empty operation counts as a load that succeeds.
        if (operation) operation();
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard relock(mutex_);
        inflightLoad_ = {};
    }
    if (failure) {
        // Read here, on the thread that caught it, before any joined caller can see it.
        promise.set_value(copyOf(failure));
        // The loading caller gets the original exception, with its full type; only joined callers
        // get copies.
        std::rethrow_exception(failure);
    }
    promise.set_value(FailureCopy{});
}

std::size_t LoadModelsCoordinator::joinedCallers() const {
    std::lock_guard lock(mutex_);
    return joined_;
}

bool LoadModelsCoordinator::hasInflightLoad() const {
    std::lock_guard lock(mutex_);
    return inflightLoad_.valid();
}

}  // namespace murmelo
