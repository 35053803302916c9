#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

namespace murmelo {

// A plain, non-recursive mutual-exclusion lock. `withLock` runs a body while holding it and
// releases it again however the body ends (normal return or exception).
class UnfairLock {
public:
    UnfairLock() = default;
    UnfairLock(const UnfairLock&) = delete;
    UnfairLock& operator=(const UnfairLock&) = delete;

    template <typename Body>
    decltype(auto) withLock(Body&& body) {
        std::lock_guard guard(mutex_);
        return std::forward<Body>(body)();
    }

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    std::mutex mutex_;
};

}  // namespace murmelo
