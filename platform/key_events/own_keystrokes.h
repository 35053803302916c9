#pragma once

#include "platform/key_events/own_keystroke_matcher.h"

#include <functional>
#include <map>
#include <vector>

namespace tandro {

// The process-wide announcement of the keys this process posts as synthetic input: whatever posts
// keys (the paste of a dictation) announces them here before they go out, and every key monitor
// of the process hears of them, so that none takes them for the user's. Main thread only.
class OwnKeystrokes {
public:
    using Listener = std::function<void(const std::vector<PostedKey>& keys)>;

    static OwnKeystrokes& shared();

    // `listener` hears every announcement from now on, until unsubscribed with the answer.
    int subscribe(Listener listener);
    void unsubscribe(int subscription);
    // `keys` are about to be posted, in this order.
    void announce(const std::vector<PostedKey>& keys);

private:
    std::map<int, Listener> listeners_;
    int next_ = 1;
};

}  // namespace tandro
