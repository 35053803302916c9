#include "platform/input_synthesis/held_keys.h"

#include <algorithm>

namespace tandro {

int HeldKeys::pressesWaiting() const {
    return static_cast<int>(std::count_if(pending_.begin(), pending_.end(), [](const HeldKey& key) { return key.press; }));
}

void HeldKeys::dropRelease(int keycode) {
    const auto it = std::find_if(pending_.begin(), pending_.end(),
                                 [keycode](const HeldKey& key) { return !key.press && key.keycode == keycode; });
    if (it != pending_.end()) pending_.erase(it);
}

HeldKeys::Replay HeldKeys::take(const Keyboard& keyboard) {
    Replay replay;
    // The keys down as the posted keys find them: the server's, less the lifted ones.
    std::set<int> down = keyboard.down;
    for (const HeldKey& key : pending_) {
        if (key.press && !key.locks && down.erase(key.keycode) > 0) replay.lift.push_back(key.keycode);
    }
    // The locking keys pressed while held: neither they nor their releases are posted.
    std::set<int> locking;
    std::set<int> pressed;
    auto post = [&](int keycode, bool press) {
        replay.posted.push_back({keycode, press});
        if (press) {
            down.insert(keycode);
            pressed.insert(keycode);
        } else {
            down.erase(keycode);
            pressed.erase(keycode);
        }
    };
    // Presses and releases of modifier keys so that the modifiers down are `wanted`.
    auto holdModifiers = [&](unsigned int wanted) {
        for (const auto& [bit, keys] : keyboard.modifierKeys) {
            const bool isDown = std::any_of(keys.begin(), keys.end(), [&](int key) { return down.count(key) > 0; });
            if ((wanted & bit) != 0 && !isDown && !keys.empty()) {
                post(keys.front(), true);
            } else if ((wanted & bit) == 0 && isDown) {
                for (const int key : keys) {
                    if (down.count(key) > 0) post(key, false);
                }
            }
        }
    };
    for (const HeldKey& key : pending_) {
        if (key.press && key.locks) {
            locking.insert(key.keycode);
            continue;
        }
        if (!key.press && (key.locks || locking.erase(key.keycode) > 0)) continue;
        if (key.press) {
            // Down already: the keyboard's repeat of a key given back.
            if (down.count(key.keycode) > 0) continue;
            holdModifiers(key.modifiers);
            post(key.keycode, true);
        } else if (down.count(key.keycode) > 0) {
            post(key.keycode, false);
        }
        // A release of a key that is not down: its press went to the window that had the focus
        // before the holding began.
    }
    // The keyboard as the user holds it: modifiers pressed or released for a key are set back.
    for (const int key : keyboard.down) {
        if (down.count(key) == 0) post(key, true);
    }
    for (const int key : std::set<int>(down)) {
        if (keyboard.down.count(key) == 0) post(key, false);
    }
    replay.leftDown = pressed;
    pending_.clear();
    return replay;
}

}  // namespace tandro
