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

}  // namespace tandro::test
