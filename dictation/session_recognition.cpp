/*
 * Holds one session's recognition results under a mutex. The first final text or failure settles
 * the outcome and wakes the waiters.
 */
#include "dictation/session_recognition.h"

namespace tandro {

void SessionRecognition::partial(const std::string& text) {
    std::lock_guard lock(mutex_);
    // An empty partial does not wipe out words already heard; after a failure the last partial
    // remains available through words().
    if (final_ || failed_ || text.empty()) return;
    partial_ = text;
}

void SessionRecognition::final(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (final_ || failed_) return;
        final_ = text;
    }
    changed_.notify_all();
}

void SessionRecognition::failed() {
    {
        std::lock_guard lock(mutex_);
        if (final_ || failed_) return;
        failed_ = true;
    }
    changed_.notify_all();
}

std::string SessionRecognition::words() const {
    std::lock_guard lock(mutex_);
    return final_ ? *final_ : partial_;
}

bool SessionRecognition::hasFinal() const {
    std::lock_guard lock(mutex_);
    return final_.has_value();
}

bool SessionRecognition::ended() const {
    std::lock_guard lock(mutex_);
    return final_ || failed_;
}

bool SessionRecognition::waitUntilEnded(Clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so an end that came earlier returns at once.
    return changed_.wait_until(lock, deadline, [this] { return final_ || failed_; });
}

}  // namespace tandro
