#pragma once

namespace tandro {

// What a key does to the keyboard's state when it is pressed, as the X server's keyboard extension
// (XKB) has it for the key, its group and its shift level.
enum class KeyAction {
    none,
    // Acts while held: Shift, Ctrl, Alt, AltGr, a layout shift.
    setModifiers,
    setGroup,
    // Acts on the next key: sticky modifiers, a one-key layout latch.
    latchModifiers,
    latchGroup,
    // Stays after the key is up: Caps Lock, Num Lock, Scroll Lock, Shift Lock, a layout switch or
    // lock, a keyboard control's toggle.
    lockModifiers,
    lockGroup,
    lockControls,
    other,
};

// The action for XKB's action type (XkbSA_*, a protocol number).
KeyAction keyActionOfXkbType(int type);

// Whether the server makes the key's change when it takes the key, whichever client the event
// goes to, and the change outlasts the key: a lock of modifiers, of the group or of a control.
// Typing such a key again makes the change again (a second Caps Lock turns it off).
bool locksState(KeyAction action);

}  // namespace tandro
