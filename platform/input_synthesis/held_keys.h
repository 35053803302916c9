#pragma once

#include "platform/key_events/own_keystroke_matcher.h"

#include <map>
#include <set>
#include <vector>

namespace tandro {

// One key change the user made while their keys were held back: the key, its direction, the
// modifier state it was typed with (the X event's state field), and whether it locks a state
// (Caps Lock, Num Lock, a layout switch: its action locks modifiers or the group).
struct HeldKey {
    int keycode = 0;
    bool press = true;
    unsigned int modifiers = 0;
    bool locks = false;

    bool operator==(const HeldKey&) const = default;
};

// The keys the user typed while they were held back from every window (the focus lent to a
// paste's target), and how to post them to the user's window afterwards so that it gets each key
// once, in the order typed, with the modifiers the user held, and the keyboard ends as the user
// holds it. The X server drops a press of a key it already holds down, and a key pressed while
// held is down in the server (the hold took its press): such a key is first lifted - released
// while the hold still takes the release - so that its press, posted again, lands. Modifiers the
// user held when typing a key (even ones pressed before the holding began and released during it)
// are pressed or released around it to match. A key pressed before the holding began and released
// during it posts nothing: that window had its press. A key that locks a state is not posted at
// all: the server made its change when it took the key, held back or not, and the keys typed after
// it are posted with that state already set. Plain logic.
class HeldKeys {
public:
    // The keyboard as the server holds it when the keys are posted.
    struct Keyboard {
        // The keys down now.
        std::set<int> down;
        // The modifier keys by modifier bit, for the modifiers a key is typed with (Shift, Ctrl,
        // Alt, Super, AltGr); locking keys are not among them.
        std::map<unsigned int, std::vector<int>> modifierKeys;
    };
    // What to post: `lift` while the keys are still held back, then `posted` to the user's window.
    struct Replay {
        std::vector<int> lift;
        std::vector<PostedKey> posted;
        // The keys this replay leaves down that the user holds (pressed again, or restored).
        std::set<int> leftDown;
    };

    void add(const HeldKey& key) { pending_.push_back(key); }
    bool empty() const { return pending_.empty(); }
    // How many presses are waiting.
    int pressesWaiting() const;
    // Forgets the first waiting release of `keycode` (one this process posted itself).
    void dropRelease(int keycode);
    // The replay of the waiting keys on `keyboard`, and forgets them.
    Replay take(const Keyboard& keyboard);
    void clear() { pending_.clear(); }

private:
    std::vector<HeldKey> pending_;
};

}  // namespace tandro
