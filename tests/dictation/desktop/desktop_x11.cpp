#include "tests/dictation/desktop/desktop_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tandro::test {

bool setActiveWindowProperty(const std::string& name, unsigned long window) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return false;
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    if (window != 0) {
        const Window value = window;
        XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    } else {
        XDeleteProperty(display, DefaultRootWindow(display), active);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

bool setWindowClass(const std::string& name, unsigned long window, const std::string& instance,
                    const std::string& windowClass) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return false;
    std::string instanceText = instance;
    std::string classText = windowClass;
    XClassHint hint{instanceText.data(), classText.data()};
    XSetClassHint(display, window, &hint);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

int keycodeOf(const std::string& name, const std::string& keysym) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return 0;
    const int code = XKeysymToKeycode(display, XStringToKeysym(keysym.c_str()));
    XCloseDisplay(display);
    return code;
}

bool fakeKeys(const std::string& name, const std::vector<std::pair<int, bool>>& keys) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return false;
    for (const auto& [code, press] : keys) {
        XTestFakeKeyEvent(display, static_cast<unsigned int>(code), press ? True : False, CurrentTime);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

}  // namespace tandro::test
