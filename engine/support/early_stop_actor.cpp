/*
 * Keeps one stop flag per window id in a map, holding the mutex for the whole of each lookup or
 * change. An entry, even a false one, stays until removeShouldStop() takes it out.
 */
#include "engine/support/early_stop_actor.h"

namespace murmelo {

void EarlyStopActor::setShouldStop(bool flag, const Uuid& windowId) {
    std::lock_guard guard(mutex_);
    shouldStop_[windowId] = flag;
}

bool EarlyStopActor::shouldStopFor(const Uuid& windowId) const {
    std::lock_guard guard(mutex_);
    auto it = shouldStop_.find(windowId);
    return it != shouldStop_.end() && it->second;
}

std::optional<bool> EarlyStopActor::removeShouldStop(const Uuid& windowId) {
    std::lock_guard guard(mutex_);
    auto it = shouldStop_.find(windowId);
    if (it == shouldStop_.end()) return std::nullopt;
    bool flag = it->second;
    shouldStop_.erase(it);
    return flag;
}

}  // namespace murmelo
