#include "platform/key_events/own_keystrokes.h"

namespace tandro {

OwnKeystrokes& OwnKeystrokes::shared() {
    static OwnKeystrokes instance;
    return instance;
}

int OwnKeystrokes::subscribe(Listener listener) {
    const int subscription = next_++;
    listeners_.emplace(subscription, std::move(listener));
    return subscription;
}

void OwnKeystrokes::unsubscribe(int subscription) {
    listeners_.erase(subscription);
}

void OwnKeystrokes::announce(const std::vector<PostedKey>& keys) {
    // A listener may unsubscribe while it hears the news: walk a copy.
    const auto listeners = listeners_;
    for (const auto& [subscription, listener] : listeners) {
        if (listener) listener(keys);
    }
}

}  // namespace tandro
