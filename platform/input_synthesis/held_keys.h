#pragma once

#include "platform/key_events/own_keystroke_matcher.h"

#include <functional>
#include <set>
#include <vector>

namespace tandro {

// The keys the user typed while they were held back from every window (the focus lent to a
// paste's target), and which of them are posted to the user's window afterwards, in the order
// typed. Only what posting can reproduce is posted, so that every key posted arrives as a key:
// - a key pressed and released while held: its press and its release (a press of a key already
//   given back and not yet released is the keyboard's repeat, which is dropped);
// - a key pressed while held and still down: its press, so its letter is not lost - except a
//   modifier, which stays down by itself (the keys after it carry its state) and would stay held
//   on the synthetic keyboard;
// - a release of a key pressed before the holding began: nothing (that window had the press).
// Keys may be added again after a take: a release of a key given back earlier is matched then.
// Plain logic.
class HeldKeys {
public:
    void add(const PostedKey& key) { pending_.push_back(key); }
    bool empty() const { return pending_.empty(); }
    // How many presses are waiting (repeats included).
    int pressesWaiting() const;
    // The keys to post now, and forgets the waiting ones. `isModifier` tells modifier keycodes.
    std::vector<PostedKey> take(const std::function<bool(int keycode)>& isModifier);
    // Forgets everything.
    void clear();

private:
    std::vector<PostedKey> pending_;
    // Keys whose press was given back and whose release was not yet.
    std::set<int> down_;
};

}  // namespace tandro
