/*
 * Reads, clears and interprets keyboard locks over an X connection that each function opens and
 * closes itself, so calls share no state.
 */
#include "tests/dictation/desktop/keyboard_locks.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tandro::test {

KeyboardLocks KeyboardLocks::of(const std::string& name) {
    KeyboardLocks locks;
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return locks;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) {
        locks.modifiers = state.locked_mods;
        locks.group = state.locked_group;
    }
    XCloseDisplay(display);
    return locks;
}

bool KeyboardLocks::clear(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return false;
    const bool cleared = XkbLockModifiers(display, XkbUseCoreKbd, 0xff, 0) && XkbLockGroup(display, XkbUseCoreKbd, 0);
    // The two calls above only queue requests; this round trip makes the server process them, so a
    // following of() on its own connection sees the result.
    XSync(display, False);
    XCloseDisplay(display);
    return cleared;
}

std::string KeyboardLocks::keysymOf(const std::string& name, int keycode, unsigned int state) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return {};
    unsigned int consumed = 0;
    KeySym keysym = NoSymbol;
    std::string text;
    // Bits 13 and 14 of state carry the group, so 0x2000 looks the key up in the second layout.
    if (XkbLookupKeySym(display, static_cast<KeyCode>(keycode), state, &consumed, &keysym) && keysym != NoSymbol) {
        // Caps Lock gives the capital even where the key's type leaves Lock to the client.
        if ((state & LockMask) != 0 && (consumed & LockMask) == 0) {
            KeySym lower = NoSymbol;
            KeySym upper = NoSymbol;
            // A keysym without case, such as KP_1, comes back unchanged as upper.
            XConvertCase(keysym, &lower, &upper);
            keysym = upper;
        }
        // A keysym without a name gives null, which leaves text empty.
        if (const char* symbol = XKeysymToString(keysym)) text = symbol;
    }
    XCloseDisplay(display);
    return text;
}

}  // namespace tandro::test
