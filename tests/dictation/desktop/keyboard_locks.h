#pragma once

#include <string>

// What the keyboard's locks are on an X display, and what a key event stands for, as the server's
// keyboard extension (XKB) has them; apart from the tests for Xlib's macros.
namespace tandro::test {

// The locked modifiers (Caps Lock's, Num Lock's) and the locked group (the layout, 0 the first).
struct KeyboardLocks {
    unsigned int modifiers = 0;
    int group = 0;

    // Reads them from `display`; all clear when it cannot be opened.
    static KeyboardLocks of(const std::string& display);
    // Unlocks every modifier and the group.
    static bool clear(const std::string& display);
    // The keysym's name that a key event of `keycode` with `state` (its modifiers and group) stands
    // for; empty when none.
    static std::string keysymOf(const std::string& display, int keycode, unsigned int state);
};

}  // namespace tandro::test
