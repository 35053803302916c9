/*
 * Keeps a queue of posted key changes, oldest first: expect() appends, take() removes the first
 * equal entry, and both drop stale ones beforehand.
 */
#include "platform/key_events/own_keystroke_matcher.h"

#include <algorithm>

namespace tandro {

void OwnKeystrokeMatcher::expect(const std::vector<PostedKey>& keys, Clock::time_point now) {
    dropExpired(now);
    for (const PostedKey& key : keys) expected_.push_back({key, now});
}

bool OwnKeystrokeMatcher::take(const PostedKey& key, Clock::time_point now) {
    dropExpired(now);
    const auto found = std::find_if(expected_.begin(), expected_.end(),
                                    [&key](const Expected& expected) { return expected.key == key; });
    if (found == expected_.end()) return false;
    expected_.erase(found);
    return true;
}

// An entry exactly `arrivalBound` old is kept. Stopping at the first fresh entry relies on
// expect() getting times that don't go backwards.
void OwnKeystrokeMatcher::dropExpired(Clock::time_point now) {
    // Posted in order, so the oldest are in front.
    while (!expected_.empty() && now - expected_.front().postedAt > arrivalBound) expected_.pop_front();
}

}  // namespace tandro
