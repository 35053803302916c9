#include "platform/input_synthesis/held_keys.h"

#include <algorithm>

namespace tandro {

int HeldKeys::pressesWaiting() const {
    return static_cast<int>(std::count_if(pending_.begin(), pending_.end(), [](const PostedKey& key) { return key.press; }));
}

std::vector<PostedKey> HeldKeys::take(const std::function<bool(int keycode)>& isModifier) {
    std::vector<PostedKey> posted;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        const PostedKey& key = pending_[i];
        if (!key.press) {
            if (down_.erase(key.keycode) > 0) posted.push_back(key);
            continue;
        }
        if (down_.count(key.keycode) > 0) continue;  // the keyboard's repeat
        const bool released = std::any_of(pending_.begin() + static_cast<std::ptrdiff_t>(i) + 1, pending_.end(),
                                          [&key](const PostedKey& later) {
                                              return !later.press && later.keycode == key.keycode;
                                          });
        if (!released && isModifier && isModifier(key.keycode)) continue;
        down_.insert(key.keycode);
        posted.push_back(key);
    }
    pending_.clear();
    return posted;
}

void HeldKeys::clear() {
    pending_.clear();
    down_.clear();
}

}  // namespace tandro
