#pragma once

#include <mutex>
#include <optional>
#include <unordered_map>

#include "engine/support/uuid.h"

namespace murmelo {

// Stop-early flags of the decoding windows in flight, one per window id. Every operation runs
// alone (serialised by a lock), so concurrently decoded windows may share one instance.
class EarlyStopActor {
public:
    void setShouldStop(bool flag, const Uuid& windowId);
    // The stored flag, or false when the window has none.
    bool shouldStopFor(const Uuid& windowId) const;
    // Removes the window's entry and answers its flag; nothing when there was no entry.
    std::optional<bool> removeShouldStop(const Uuid& windowId);

private:
    mutable std::mutex mutex_;
    std::unordered_map<Uuid, bool> shouldStop_;
};

}  // namespace murmelo
