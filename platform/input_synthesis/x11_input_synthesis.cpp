#include "platform/input_synthesis/x11_input_synthesis.h"

#include "platform/input_synthesis/x11_key_actions.h"
#include "platform/input_synthesis/x11_keyboard_state.h"
#include "platform/key_events/own_keystrokes.h"

#include <QCoreApplication>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fstream>
#include <utility>

namespace tandro {
namespace {

// One CARDINAL or WINDOW value of a window property, or 0.
unsigned long longProperty(Display* display, Window window, const char* name, Atom type) {
    Atom property = XInternAtom(display, name, True);
    if (property == None) return 0;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format, &count, &after,
                           &data) == Success &&
        data && actualType == type && format == 32 && count == 1) {
        value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data) XFree(data);
    return value;
}

// The window's parent; None for a top-level window, or one that is gone.
Window parentOf(Display* display, Window window) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
    if (children) XFree(children);
    return parent == root ? None : parent;
}

// The top-level client window holding `window` (itself when it has a pid).
Window clientWindow(Display* display, Window window) {
    Window current = window;
    for (int depth = 0; current != None && depth < 32; ++depth) {
        if (longProperty(display, current, "_NET_WM_PID", XA_CARDINAL) != 0) return current;
        current = parentOf(display, current);
    }
    return window;
}

int ignoreError(Display*, XErrorEvent*) { return 0; }

// The window's WM_STATE (ICCCM: set by the window manager while it manages the window), or
// WithdrawnState when it has none.
long wmState(Display* display, Window window) {
    const Atom property = XInternAtom(display, "WM_STATE", True);
    if (property == None) return WithdrawnState;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long state = WithdrawnState;
    if (XGetWindowProperty(display, window, property, 0, 2, False, property, &actualType, &format, &count, &after,
                           &data) == Success &&
        data && actualType == property && format == 32 && count >= 1) {
        state = *reinterpret_cast<long*>(data);
    }
    if (data) XFree(data);
    return state;
}

// Whether an EWMH window manager runs: the root's _NET_SUPPORTING_WM_CHECK names a window that
// names itself the same way.
bool windowManagerRunning(Display* display) {
    const unsigned long check = longProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return check != 0 && longProperty(display, check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) == check;
}

std::string programName(int pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

X11InputSynthesis::X11InputSynthesis(std::string displayName) : displayName_(std::move(displayName)) {}

X11InputSynthesis::~X11InputSynthesis() {
    std::lock_guard lock(mutex_);
    *alive_ = false;
    releaseOwedKeys();
    keyActions_.reset();
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

X11InputSynthesis& X11InputSynthesis::shared() {
    static X11InputSynthesis synthesis;
    return synthesis;
}

void* X11InputSynthesis::display() {
    std::lock_guard lock(mutex_);
    if (!opened_) {
        opened_ = true;
        display_ = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
        // As a client of the keyboard extension this connection's key events carry the group
        // (the layout) the key was typed in, which says what the key did.
        if (display_) XkbUseExtension(static_cast<Display*>(display_), nullptr, nullptr);
    }
    return display_;
}

unsigned long X11InputSynthesis::activeWindow() {
    std::lock_guard lock(mutex_);
    auto* dpy = static_cast<Display*>(display());
    if (!dpy) return 0;
    const unsigned long active = longProperty(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active != 0) return active;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus == None || focus == PointerRoot) return 0;
    return clientWindow(dpy, focus);
}

std::optional<RunningApplication> X11InputSynthesis::frontmostApplication() {
    std::lock_guard lock(mutex_);
    auto* dpy = static_cast<Display*>(display());
    const unsigned long window = activeWindow();
    if (!dpy || window == 0) return std::nullopt;
    RunningApplication app;
    app.window = window;
    app.processId = static_cast<int>(longProperty(dpy, window, "_NET_WM_PID", XA_CARDINAL));
    if (app.processId != 0) app.bundleIdentifier = programName(app.processId);
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(dpy, window, &hint)) {
        if (hint.res_class) app.windowClass = hint.res_class;
        if (hint.res_name) app.windowInstance = hint.res_name;
        if (hint.res_class) XFree(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
    }
    return app;
}

bool X11InputSynthesis::isActive(const RunningApplication& app) {
    std::lock_guard lock(mutex_);
    return app.window != 0 && activeWindow() == app.window;
}

void X11InputSynthesis::activate(const RunningApplication& app) {
    std::lock_guard lock(mutex_);
    auto* dpy = static_cast<Display*>(display());
    if (!dpy || app.window == 0) return;
    // A window that went away (the application closed, a window manager's check window left
    // behind) is an error of the server, which must not end this process.
    XSync(dpy, False);
    auto* previous = XSetErrorHandler(ignoreError);
    const bool managed = windowManagerRunning(dpy);
    if (!managed) {
        // Nobody would act on the request: the focus is set directly, as a window manager would.
        XWindowAttributes attributes;
        if (XGetWindowAttributes(dpy, app.window, &attributes) && attributes.map_state == IsViewable) {
            XSetInputFocus(dpy, app.window, RevertToPointerRoot, CurrentTime);
        }
    }
    XSync(dpy, False);
    XSetErrorHandler(previous);
    if (!managed) return;
    Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = app.window;
    event.xclient.message_type = active;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, which window managers obey
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(dpy);
}

bool X11InputSynthesis::postPasteKeystroke(PasteShortcut shortcut) {
    std::lock_guard lock(mutex_);
    auto* dpy = static_cast<Display*>(display());
    if (!dpy) return false;
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(dpy, &event, &error, &major, &minor)) return false;
    const bool terminal = shortcut == PasteShortcut::shiftInsert;
    const KeyCode modifier = XKeysymToKeycode(dpy, terminal ? XK_Shift_L : XK_Control_L);
    const KeyCode key = XKeysymToKeycode(dpy, terminal ? XK_Insert : XK_v);
    if (modifier == 0 || key == 0) return false;
    const std::vector<PostedKey> keys{{modifier, true}, {key, true}, {key, false}, {modifier, false}};
    // This process's key monitors hear these keys come back: they are told what they are first.
    OwnKeystrokes::shared().announce(keys);
    auto send = [this, dpy, keys] {
        std::lock_guard lock(mutex_);
        // No other client's request comes between these (another program typing through XTest):
        // the modifiers are released and pressed again around the keystroke as the keyboard is.
        XGrabServer(dpy);
        settleOwedKeys();
        const std::set<int> xtestHeld = X11KeyboardState::xtestKeysDown(dpy);
        // The modifiers the user holds are released for the keystroke (the server would drop its
        // own press of one, and its release would release the user's) and pressed again after it.
        const HeldKeys::Keyboard keyboard = X11KeyboardState::keyboard(dpy);
        std::set<int> held;
        for (const auto& [bit, modifierKeys] : keyboard.modifierKeys) {
            for (const int modifierKey : modifierKeys) {
                if (keyboard.down.count(modifierKey) > 0) held.insert(modifierKey);
            }
        }
        std::vector<PostedKey> cleared;
        std::vector<PostedKey> restored;
        for (const int heldKey : held) {
            cleared.push_back({heldKey, false});
            restored.push_back({heldKey, true});
        }
        if (!held.empty()) {
            OwnKeystrokes::shared().announce(cleared);
            OwnKeystrokes::shared().announce(restored);
        }
        // While the user's keys are held, the grab ends for the paste keys alone. The server takes
        // this client's requests in order and delivers XTest's keys as it takes each request, so
        // they go to the focused window, and the user's keys before and after them to the grab.
        const bool regrab = grabbed_;
        if (regrab) XUngrabKeyboard(dpy, CurrentTime);
        post(cleared);
        post(keys);
        post(restored);
        if (regrab) {
            grabbed_ = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
                       GrabSuccess;
        }
        XUngrabServer(dpy);
        // Once this round trip is back the keys are with the focused window, and a focus change
        // after it cannot send them elsewhere.
        XSync(dpy, False);
        owe(held, xtestHeld);
    };
    if (keystrokeDelay_.count() > 0 && QCoreApplication::instance()) {
        std::weak_ptr<bool> alive = alive_;
        QTimer::singleShot(keystrokeDelay_, QCoreApplication::instance(), [alive, send] {
            if (auto lock = alive.lock(); lock && *lock) send();
        });
        return true;
    }
    send();
    return true;
}

void X11InputSynthesis::post(const std::vector<PostedKey>& keys) {
    auto* dpy = static_cast<Display*>(display_);
    for (const PostedKey& posted : keys) {
        XTestFakeKeyEvent(dpy, static_cast<unsigned int>(posted.keycode), posted.press ? True : False, CurrentTime);
    }
}

bool X11InputSynthesis::keyboardGrabbedByAnotherClient() {
    std::lock_guard lock(mutex_);
    auto* dpy = static_cast<Display*>(display());
    // Trying again would end this object's own grab.
    if (!dpy || grabbed_) return false;
    readEvents();
    const int status = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) {
        // The keys typed while the grab holds the keyboard come to this connection: they are held
        // keys, and go to the focused window as the grab ends.
        held_.clear();
        keyActions_.reset();
        holding_ = true;
        grabbed_ = true;
        if (whileKeyboardChecked_) {
            XSync(dpy, False);
            whileKeyboardChecked_();
        }
        releaseUserKeys(true);
        return false;
    }
    // AlreadyGrabbed, or GrabFrozen: a client's synchronous grab holds the keyboard still.
    return status == AlreadyGrabbed || status == GrabFrozen;
}

void X11InputSynthesis::readEvents() {
    auto* dpy = static_cast<Display*>(display_);
    if (!dpy) return;
    XSync(dpy, False);
    while (XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type == KeyPress || event.type == KeyRelease) {
            if (!holding_) continue;
            // The keymap as the first held key finds it, for what each key did.
            if (!keyActions_) keyActions_ = std::make_unique<X11KeyActions>(dpy);
            const int keycode = static_cast<int>(event.xkey.keycode);
            const bool locks = locksState(keyActions_->actionAt(keycode, event.xkey.state));
            held_.add({keycode, event.type == KeyPress, event.xkey.state, locks});
            continue;
        }
        if (event.type != FocusIn) continue;
        const XFocusChangeEvent& focus = event.xfocus;
        // A grab's start and end move no focus (this object's own grab makes them); the pointer's
        // window and a move from inside the window to itself are no entry.
        if (focus.mode == NotifyGrab || focus.mode == NotifyUngrab) continue;
        if (focus.detail == NotifyPointer || focus.detail == NotifyPointerRoot || focus.detail == NotifyDetailNone ||
            focus.detail == NotifyInferior) {
            continue;
        }
        if (watched_.count(focus.window)) entered_.push_back(focus.window);
    }
}

void X11InputSynthesis::watchFocus(unsigned long window) {
    std::lock_guard lock(mutex_);
    auto* dpy = static_cast<Display*>(display());
    if (!dpy || window == 0 || !watched_.insert(window).second) return;
    // A window that went away is an error of the server, which must not end this process.
    XSync(dpy, False);
    auto* previous = XSetErrorHandler(ignoreError);
    XSelectInput(dpy, window, FocusChangeMask);
    XSync(dpy, False);
    XSetErrorHandler(previous);
}

void X11InputSynthesis::unwatchFocus(unsigned long window) {
    std::lock_guard lock(mutex_);
    auto* dpy = static_cast<Display*>(display());
    if (!dpy || watched_.erase(window) == 0) return;
    XSync(dpy, False);
    auto* previous = XSetErrorHandler(ignoreError);
    XSelectInput(dpy, window, NoEventMask);
    XSync(dpy, False);
    XSetErrorHandler(previous);
}

std::vector<unsigned long> X11InputSynthesis::focusEntered() {
    std::lock_guard lock(mutex_);
    readEvents();
    return std::exchange(entered_, {});
}

bool X11InputSynthesis::holdUserKeys() {
    std::lock_guard lock(mutex_);
    auto* dpy = static_cast<Display*>(display());
    if (!dpy) return false;
    if (holding_) return true;
    readEvents();
    held_.clear();
    keyActions_.reset();
    grabbed_ = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
               GrabSuccess;
    holding_ = grabbed_;
    return holding_;
}

bool X11InputSynthesis::passHeldKeys(unsigned long window) {
    std::lock_guard lock(mutex_);
    auto* dpy = static_cast<Display*>(display_);
    if (!holding_ || !grabbed_ || !dpy) return false;
    readEvents();
    if (held_.empty()) return false;
    // No other client's request comes between the look at the focus and the keys posted after it:
    // the window manager cannot move the focus into `window` meanwhile.
    XGrabServer(dpy);
    readEvents();
    const bool pass = !held_.empty() && !focusWithin(window);
    HeldKeys::Replay replay;
    std::set<int> xtestHeld;
    if (pass) {
        settleOwedKeys();
        replay = takeHeld(xtestHeld);
        postReplay(replay, true);
        // Held again at once: keys typed from now on wait for the next look.
        grabbed_ = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
                   GrabSuccess;
    }
    XUngrabServer(dpy);
    if (!pass) {
        XFlush(dpy);
        return false;
    }
    replayed(replay, xtestHeld);
    holding_ = grabbed_;
    return true;
}

HeldKeys::Replay X11InputSynthesis::takeHeld(std::set<int>& xtestHeld) {
    xtestHeld = X11KeyboardState::xtestKeysDown(display_);
    return held_.take(X11KeyboardState::keyboard(display_));
}

void X11InputSynthesis::replayed(const HeldKeys::Replay& replay, const std::set<int>& xtestHeld) {
    XSync(static_cast<Display*>(display_), False);
    owe(replay.leftDown, xtestHeld);
    // Keys that reached the grab after the read and before its end: the lifts' own releases, one
    // for each (the user's, should it have come first: either lifts the key), and keys of a real
    // keyboard typed meanwhile.
    readEvents();
    for (const int lifted : replay.lift) held_.dropRelease(lifted);
}

bool X11InputSynthesis::focusWithin(unsigned long window) {
    auto* dpy = static_cast<Display*>(display_);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    // Without a focus window the keys go to the window under the pointer, which may be `window`.
    if (focus == None || focus == PointerRoot) return true;
    const unsigned long active = longProperty(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active == window) return true;
    auto* previous = XSetErrorHandler(ignoreError);
    bool within = false;
    for (Window current = focus; current != None && !within; current = parentOf(dpy, current)) {
        within = current == window;
    }
    XSync(dpy, False);
    XSetErrorHandler(previous);
    return within;
}

int X11InputSynthesis::releaseUserKeys(bool deliver) {
    std::lock_guard lock(mutex_);
    auto* dpy = static_cast<Display*>(display_);
    if (!holding_ || !dpy) {
        holding_ = false;
        return 0;
    }
    // No other client's request comes between the reading of the keyboard and the keys posted
    // after it (another program typing through XTest); a real keyboard's keys still may.
    XGrabServer(dpy);
    settleOwedKeys();
    readEvents();
    int presses = held_.pressesWaiting();
    HeldKeys::Replay replay;
    std::set<int> xtestHeld;
    if (deliver) replay = takeHeld(xtestHeld);
    held_.clear();
    postReplay(replay, grabbed_);
    grabbed_ = false;
    XUngrabServer(dpy);
    // The keys of a real keyboard typed meanwhile go where the focus is now.
    replayed(replay, xtestHeld);
    presses += held_.pressesWaiting();
    if (deliver && !held_.empty()) {
        const HeldKeys::Replay late = takeHeld(xtestHeld);
        postReplay(late, false);
        XSync(dpy, False);
        owe(late.leftDown, xtestHeld);
    }
    holding_ = false;
    held_.clear();
    keyActions_.reset();
    return presses;
}

void X11InputSynthesis::postReplay(const HeldKeys::Replay& replay, bool grabbed) {
    auto* dpy = static_cast<Display*>(display_);
    std::vector<PostedKey> lifts;
    for (const int keycode : replay.lift) lifts.push_back({keycode, false});
    if (!lifts.empty()) OwnKeystrokes::shared().announce(lifts);
    if (!replay.posted.empty()) OwnKeystrokes::shared().announce(replay.posted);
    post(lifts);
    if (grabbed) XUngrabKeyboard(dpy, CurrentTime);
    post(replay.posted);
}

void X11InputSynthesis::owe(const std::set<int>& pressed, const std::set<int>& xtestHeldBefore) {
    // A key the XTest device held before is the user's own synthetic key: their release ends it.
    for (const int keycode : pressed) {
        if (xtestHeldBefore.count(keycode) == 0) owed_.insert(keycode);
    }
    settleOwedKeys();
}

void X11InputSynthesis::releaseOwedKeys() {
    std::lock_guard lock(mutex_);
    auto* dpy = static_cast<Display*>(display_);
    if (owed_.empty() || !dpy) return;
    std::vector<PostedKey> releases;
    for (const int keycode : owed_) releases.push_back({keycode, false});
    owed_.clear();
    OwnKeystrokes::shared().announce(releases);
    post(releases);
    XSync(dpy, False);
}

void X11InputSynthesis::settleOwedKeys() {
    auto* dpy = static_cast<Display*>(display_);
    if (owed_.empty() || !dpy) return;
    const std::set<int> held = X11KeyboardState::otherDevicesKeysDown(dpy);
    std::vector<PostedKey> releases;
    for (auto it = owed_.begin(); it != owed_.end();) {
        if (held.count(*it) > 0) {
            ++it;
            continue;
        }
        releases.push_back({*it, false});
        it = owed_.erase(it);
    }
    if (!releases.empty()) {
        OwnKeystrokes::shared().announce(releases);
        post(releases);
        XFlush(dpy);
    }
    if (owed_.empty() || owedCheckScheduled_ || !QCoreApplication::instance()) return;
    owedCheckScheduled_ = true;
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(owedKeysPoll, QCoreApplication::instance(), [this, alive] {
        auto lock = alive.lock();
        if (!lock || !*lock) return;
        std::lock_guard guard(mutex_);
        owedCheckScheduled_ = false;
        settleOwedKeys();
    });
}

bool X11InputSynthesis::mayBecomeActive(const RunningApplication& app) {
    std::lock_guard lock(mutex_);
    auto* dpy = static_cast<Display*>(display());
    if (!dpy || app.window == 0) return false;
    // A window that went away is an error of the server, which must not end this process.
    XSync(dpy, False);
    auto* previous = XSetErrorHandler(ignoreError);
    XWindowAttributes attributes;
    const bool exists = XGetWindowAttributes(dpy, app.window, &attributes) != 0;
    bool may = false;
    if (exists && attributes.map_state == IsViewable) {
        may = true;
    } else if (exists && windowManagerRunning(dpy)) {
        // Hidden by the window manager, which shows it again when asked: inside a frame it keeps
        // unmapped (another desktop), or minimised. A window it has let go of (withdrawn, never
        // mapped) has no WM_STATE, or a withdrawn one.
        const long state = wmState(dpy, app.window);
        may = attributes.map_state == IsUnviewable || state == NormalState || state == IconicState;
    }
    XSync(dpy, False);
    XSetErrorHandler(previous);
    return may;
}

}  // namespace tandro
