#pragma once

#include "platform/input_synthesis/key_action.h"

namespace tandro {

// The keyboard's key actions as the X server holds them (XKB), read once from one connection (a
// Display*) when made: what a key did when it was pressed with the state its event carries.
class X11KeyActions {
public:
    explicit X11KeyActions(void* display);
    ~X11KeyActions();
    X11KeyActions(const X11KeyActions&) = delete;
    X11KeyActions& operator=(const X11KeyActions&) = delete;

    // The action of `keycode` pressed with `state` (an X key event's state: the modifiers, and the
    // group in bits 13 and 14 for a client of the keyboard extension); none when not known.
    KeyAction actionAt(int keycode, unsigned int state) const;

private:
    void* map_ = nullptr;  // XkbDescPtr
};

}  // namespace tandro
