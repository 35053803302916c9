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

bool focusWindow(const std::string& name, unsigned long window) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return false;
    XWindowAttributes attributes;
    const bool known = XGetWindowAttributes(display, window, &attributes) != 0;
    if (known) {
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        XWarpPointer(display, None, window, 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return known;
}

KeyboardGrab::KeyboardGrab(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return;
    display_ = display;
    held_ = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
            GrabSuccess;
    XSync(display, False);
}

KeyboardGrab::~KeyboardGrab() {
    auto* display = static_cast<Display*>(display_);
    if (!display) return;
    if (held_) XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

namespace {
bool keyGrabRefused = false;
int recordKeyGrabError(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess) keyGrabRefused = true;
    return 0;
}
}  // namespace

KeyGrab::KeyGrab(const std::string& name, int keycode) : keycode_(keycode) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return;
    display_ = display;
    keyGrabRefused = false;
    auto* previous = XSetErrorHandler(recordKeyGrabError);
    XGrabKey(display, keycode, AnyModifier, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    held_ = !keyGrabRefused;
}

KeyGrab::~KeyGrab() {
    auto* display = static_cast<Display*>(display_);
    if (!display) return;
    if (held_) XUngrabKey(display, keycode_, AnyModifier, DefaultRootWindow(display));
    XSync(display, False);
    XCloseDisplay(display);
}

}  // namespace tandro::test
