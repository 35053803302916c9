#pragma once

#include <string>
#include <utility>
#include <vector>

// Small X11 steps of the desktop tests, kept apart because Xlib's macros clash
// with the test framework's names.
namespace tandro::test {

// Sets (or, with window 0, deletes) the root window's _NET_ACTIVE_WINDOW.
bool setActiveWindowProperty(const std::string& display, unsigned long window);
// Sets a window's WM_CLASS (instance and class).
bool setWindowClass(const std::string& display, unsigned long window, const std::string& instance,
                    const std::string& windowClass);
// The keycode of a keysym name on the display (0 when unmapped).
int keycodeOf(const std::string& display, const std::string& keysym);
// Sends XTest key events: each keycode with true for press, false for release.
bool fakeKeys(const std::string& display, const std::vector<std::pair<int, bool>>& keys);
// Gives `window` the input focus and moves the pointer into it (a desktop without window manager).
bool focusWindow(const std::string& display, unsigned long window);

// Another client's keyboard grab, as an open menu holds it: XGrabKeyboard on the root window from
// a connection of its own, held until the object goes.
class KeyboardGrab {
public:
    explicit KeyboardGrab(const std::string& display);
    ~KeyboardGrab();
    KeyboardGrab(const KeyboardGrab&) = delete;
    KeyboardGrab& operator=(const KeyboardGrab&) = delete;

    // Whether the server granted the grab.
    bool held() const { return held_; }

private:
    void* display_ = nullptr;  // Display*
    bool held_ = false;
};

// Another program's shortcut: a passive grab of one key with any modifiers on the root window,
// from a connection of its own, held until the object goes.
class KeyGrab {
public:
    KeyGrab(const std::string& display, int keycode);
    ~KeyGrab();
    KeyGrab(const KeyGrab&) = delete;
    KeyGrab& operator=(const KeyGrab&) = delete;

    bool held() const { return held_; }

private:
    void* display_ = nullptr;  // Display*
    int keycode_ = 0;
    bool held_ = false;
};

}  // namespace tandro::test
