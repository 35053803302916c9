#pragma once

#include "platform/input_synthesis/held_keys.h"

#include <set>

namespace tandro {

// What the X server holds down, read from one connection (a Display*). The core keyboard's state
// is the one its events carry; each keyboard device attached to it (a real keyboard, the XTest
// device that synthetic keys come from) has a state of its own, and the server drops a press of a
// key the core keyboard holds down and lets any device's release lift it.
class X11KeyboardState {
public:
    // The keys the core keyboard holds down.
    static std::set<int> keysDown(void* display);
    // The keys down with the modifier keys that a key is typed with (Shift, Ctrl, Alt, Super,
    // AltGr), by modifier bit; locking keys (Caps Lock, Num Lock) are left out.
    static HeldKeys::Keyboard keyboard(void* display);
    // The keys the core keyboard's XTest device holds down (the synthetic keys of every client).
    static std::set<int> xtestKeysDown(void* display);
    // The keys that the other keyboard devices attached to the core keyboard hold down.
    static std::set<int> otherDevicesKeysDown(void* display);
};

}  // namespace tandro
