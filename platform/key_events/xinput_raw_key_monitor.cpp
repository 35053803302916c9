#include "platform/key_events/xinput_raw_key_monitor.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>

namespace tandro {
namespace {

Display* asDisplay(void* display) {
    return static_cast<Display*>(display);
}

// Every keycode that carries one of `keysyms` in any group and level of the server's current
// keyboard map, read from the server (not from Xlib's cache, which lags behind a new layout).
std::vector<int> keycodesCarrying(Display* display, const std::vector<unsigned long>& keysyms) {
    std::vector<int> codes;
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (xkb) {
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
            const auto keycode = static_cast<KeyCode>(code);
            bool carries = false;
            for (int group = 0; group < XkbKeyNumGroups(xkb, keycode) && !carries; ++group) {
                for (int level = 0; level < XkbKeyGroupWidth(xkb, keycode, group) && !carries; ++level) {
                    const KeySym sym = XkbKeySymEntry(xkb, keycode, level, group);
                    carries = sym != NoSymbol && std::find(keysyms.begin(), keysyms.end(), sym) != keysyms.end();
                }
            }
            if (carries) codes.push_back(code);
        }
        XkbFreeKeyboard(xkb, 0, True);
        return codes;
    }
    // No keyboard extension: the core map.
    for (const unsigned long sym : keysyms) {
        const KeyCode code = XKeysymToKeycode(display, static_cast<KeySym>(sym));
        if (code != 0 && std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    }
    std::sort(codes.begin(), codes.end());
    return codes;
}

// Errors of the grab requests: another client's grab of the same key answers BadAccess.
bool grabRefused = false;
int recordGrabError(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess) grabRefused = true;
    return 0;
}

}  // namespace

XInputRawKeyMonitor::XInputRawKeyMonitor(std::string displayName, int fnKeycode)
    : displayName_(std::move(displayName)), requestedKeycode_(fnKeycode) {}

XInputRawKeyMonitor::~XInputRawKeyMonitor() {
    remove();
}

bool XInputRawKeyMonitor::install(FnKeyHandlers handlers) {
    if (isActive()) return true;
    remove();
    handlers_ = std::move(handlers);
    Display* display = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
    if (!display) return false;
    int event = 0;
    int error = 0;
    // 2.2 is announced so that raw events keep coming while another client grabs the keyboard
    // (2.1 and later); the server answers with the version it speaks, at most this one.
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode_, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2) {
        XCloseDisplay(display);
        return false;
    }
    xinputVersion_ = major * 100 + minor;
    unsigned char maskBits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(maskBits, XI_RawKeyPress);
    XISetMask(maskBits, XI_RawKeyRelease);
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof maskBits;
    mask.mask = maskBits;
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);

    // A new layout (setxkbmap, a layout switch of the desktop) moves the trigger key's keysyms.
    int xkbOpcode = 0;
    int xkbError = 0;
    int xkbMajor = XkbMajorVersion;
    int xkbMinor = XkbMinorVersion;
    xkbEventBase_ = -1;
    if (XkbQueryExtension(display, &xkbOpcode, &xkbEventBase_, &xkbError, &xkbMajor, &xkbMinor)) {
        const unsigned int changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(display, XkbUseCoreKbd, changes, changes);
        // A held key repeats as presses alone (not as release and press) in the core events of
        // the grab.
        XkbSetDetectableAutoRepeat(display, True, nullptr);
    } else {
        xkbEventBase_ = -1;
    }
    XSync(display, False);

    display_ = display;
    lookUpKeys();
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readEvents(); });
    // Replies read during the look-up may have queued events the notifier will not announce.
    if (XQLength(display) > 0) {
        QMetaObject::invokeMethod(notifier_.get(), [this] { readEvents(); }, Qt::QueuedConnection);
    }
    return true;
}

bool XInputRawKeyMonitor::isActive() const {
    return display_ != nullptr;
}

void XInputRawKeyMonitor::remove() {
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_.release()->deleteLater();
    }
    if (display_) {
        ungrabTriggerKey();
        XCloseDisplay(asDisplay(display_));
    }
    display_ = nullptr;
    keycodes_.clear();
    taken_ = false;
    pressedKeycode_ = 0;
    xinputVersion_ = 0;
}

std::optional<bool> XInputRawKeyMonitor::triggerKeyDown() {
    Display* display = asDisplay(display_);
    const int keycode = pressedKeycode_;
    if (!display || keycode <= 0 || keycode > 255) return std::nullopt;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    // The round trip may have read events off the connection into Xlib's queue, where the
    // socket notifier no longer sees them: they are handled once the event loop is back.
    if (XQLength(display) > 0 && notifier_) {
        QMetaObject::invokeMethod(notifier_.get(), [this] { readEvents(); }, Qt::QueuedConnection);
    }
    return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

void XInputRawKeyMonitor::setTriggerKey(TriggerKey key) {
    triggerKey_ = key;
    pressedKeycode_ = 0;
    if (display_) lookUpKeys();
}

void XInputRawKeyMonitor::lookUpKeys() {
    Display* display = asDisplay(display_);
    if (!display) return;
    ungrabTriggerKey();
    taken_ = false;
    if (requestedKeycode_ != 0) {
        keycodes_ = {requestedKeycode_};
    } else {
        keycodes_ = keycodesCarrying(display, triggerKeyKeysyms(triggerKey_));
    }
    const std::vector<int> escape = keycodesCarrying(display, {XK_Escape});
    escapeKeycode_ = escape.empty() ? 0 : escape.front();
    if (triggerKeyActsAlone(triggerKey_)) grabTriggerKey();
}

void XInputRawKeyMonitor::grabTriggerKey() {
    Display* display = asDisplay(display_);
    taken_ = false;
    if (!display || keycodes_.empty()) return;
    XSync(display, False);
    grabRefused = false;
    auto* previous = XSetErrorHandler(recordGrabError);
    for (const int code : keycodes_) {
        XGrabKey(display, code, AnyModifier, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
        grabbed_.push_back(code);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    if (grabRefused) {
        // Another program holds the key: it gets it whatever this monitor does, so nothing is
        // held here either.
        taken_ = true;
        ungrabTriggerKey();
    }
}

void XInputRawKeyMonitor::ungrabTriggerKey() {
    Display* display = asDisplay(display_);
    if (display && !grabbed_.empty()) {
        for (const int code : grabbed_) XUngrabKey(display, code, AnyModifier, DefaultRootWindow(display));
        XFlush(display);
    }
    grabbed_.clear();
}

void XInputRawKeyMonitor::readEvents() {
    Display* display = asDisplay(display_);
    if (!display) return;
    while (display_ && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (xkbEventBase_ >= 0 && event.type == xkbEventBase_) {
            const auto* xkb = reinterpret_cast<const XkbAnyEvent*>(&event);
            if (xkb->xkb_type == XkbNewKeyboardNotify || xkb->xkb_type == XkbMapNotify) lookUpKeys();
            continue;
        }
        if (event.type == KeyPress || event.type == KeyRelease) {
            // While this connection's grab of the trigger key is active the server sends it the
            // keyboard's core events instead of raw ones: the key's release, and the keys
            // pressed meanwhile, come this way.
            handleKey(static_cast<int>(event.xkey.keycode), event.type == KeyPress, false);
            continue;
        }
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request == MappingKeyboard) lookUpKeys();
            continue;
        }
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(display, cookie)) {
            continue;
        }
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        const bool press = cookie->evtype == XI_RawKeyPress;
        const bool release = cookie->evtype == XI_RawKeyRelease;
        const int keycode = raw->detail;
        const bool repeat = (raw->flags & XIKeyRepeat) != 0;
        XFreeEventData(display, cookie);
        if (press || release) handleKey(keycode, press, repeat);
    }
}

void XInputRawKeyMonitor::handleKey(int keycode, bool press, bool repeat) {
    if (std::find(keycodes_.begin(), keycodes_.end(), keycode) != keycodes_.end()) {
        if (press) pressedKeycode_ = keycode;
        if (handlers_.fnChanged) handlers_.fnChanged(press);
    } else if (press && !repeat) {
        if (handlers_.otherKeyPressed) handlers_.otherKeyPressed();
        if (keycode == escapeKeycode_ && escapeKeycode_ != 0 && handlers_.escapePressed) handlers_.escapePressed();
    }
}

}  // namespace tandro
