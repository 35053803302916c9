#include "platform/key_events/xinput_raw_key_monitor.h"

#include "platform/key_events/own_keystrokes.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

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

// The modifier masks (of the eight core modifiers) that carry one of `keysyms` in the server's
// modifier mapping; 0 when none does.
unsigned int modifierMaskOf(Display* display, XModifierKeymap* map, std::initializer_list<KeySym> keysyms) {
    unsigned int mask = 0;
    if (!map) return mask;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code == 0) continue;
            for (const KeySym sym : keysyms) {
                if (XkbKeycodeToKeysym(display, code, 0, 0) == sym) mask |= 1u << modifier;
            }
        }
    }
    return mask;
}

// Errors of the grab requests: another client's grab of the same key answers BadAccess.
bool grabRefused = false;
int recordGrabError(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess) grabRefused = true;
    return 0;
}

}  // namespace

XInputRawKeyMonitor::XInputRawKeyMonitor(std::string displayName, int fnKeycode)
    : displayName_(std::move(displayName)), requestedKeycode_(fnKeycode) {
    ownKeysSubscription_ = OwnKeystrokes::shared().subscribe([this](const std::vector<PostedKey>& keys) {
        ownKeys_.expect(keys, OwnKeystrokeMatcher::Clock::now());
    });
}

XInputRawKeyMonitor::~XInputRawKeyMonitor() {
    OwnKeystrokes::shared().unsubscribe(ownKeysSubscription_);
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
    triggerDown_ = false;
    heldModifiers_.clear();
    modifiedPress_ = false;
    xinputVersion_ = 0;
    xtestDevices_.clear();
    otherDevices_.clear();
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
    triggerDown_ = false;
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
    lookUpModifiers();
    if (triggerKeyActsAlone(triggerKey_)) grabTriggerKey();
}

void XInputRawKeyMonitor::lookUpModifiers() {
    Display* display = asDisplay(display_);
    modifierKeycodes_.clear();
    lockMasks_ = {0};
    if (!display) return;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return;
    // The lock modifiers: Caps Lock is always Lock; Num Lock and Scroll Lock sit on whichever of
    // Mod1..Mod5 the keyboard mapping gives them (Num Lock on Mod2 on most layouts), or on none.
    unsigned int locks = LockMask | modifierMaskOf(display, map, {XK_Num_Lock, XK_Scroll_Lock});
    // Every combination of the lock masks, each once.
    for (int bit = 0; bit < 8; ++bit) {
        const unsigned int mask = 1u << bit;
        if ((locks & mask) == 0) continue;
        const std::size_t count = lockMasks_.size();
        for (std::size_t i = 0; i < count; ++i) lockMasks_.push_back(lockMasks_[i] | mask);
    }
    // The keys of every other modifier (Shift, Ctrl, Alt, Super, ...): held with the trigger key,
    // they make it part of another shortcut.
    for (int modifier = 0; modifier < 8; ++modifier) {
        if ((locks & (1u << modifier)) != 0) continue;
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
            if (code != 0) modifierKeycodes_.push_back(code);
        }
    }
    XFreeModifiermap(map);
}

void XInputRawKeyMonitor::grabTriggerKey() {
    Display* display = asDisplay(display_);
    taken_ = false;
    if (!display || keycodes_.empty()) return;
    XSync(display, False);
    grabRefused = false;
    auto* previous = XSetErrorHandler(recordGrabError);
    // Only the states in which the key acts as the trigger: alone, with any lock on. Ctrl+F12,
    // Shift+F12 and the like stay with the applications, and another program's grab of one of
    // them does not keep the trigger from being grabbed.
    for (const int code : keycodes_) {
        for (const unsigned int modifiers : lockMasks_) {
            XGrabKey(display, code, modifiers, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
        }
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
            // Core events do not name their device: any of them may be one this process posted.
            handleKey(static_cast<int>(event.xkey.keycode), event.type == KeyPress, false, true);
            continue;
        }
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request == MappingKeyboard || event.xmapping.request == MappingModifier) lookUpKeys();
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
        const int source = raw->sourceid;
        XFreeEventData(display, cookie);
        if (press || release) handleKey(keycode, press, repeat, isXTestDevice(source));
    }
}

bool XInputRawKeyMonitor::modifierHeld() {
    Display* display = asDisplay(display_);
    if (heldModifiers_.empty() || !display) return false;
    // A release this connection did not hear (the monitor came up while the key was down, a
    // server that dropped the event) would keep a modifier held for good: the server is asked.
    // Events this round trip reads are handled by the loop that called this.
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (auto it = heldModifiers_.begin(); it != heldModifiers_.end();) {
        const int code = *it;
        const bool down = code > 0 && code < 256 && (keys[code / 8] & (1 << (code % 8))) != 0;
        it = down ? std::next(it) : heldModifiers_.erase(it);
    }
    return !heldModifiers_.empty();
}

bool XInputRawKeyMonitor::isXTestDevice(int deviceId) {
    if (xtestDevices_.count(deviceId)) return true;
    if (otherDevices_.count(deviceId)) return false;
    Display* display = asDisplay(display_);
    if (!display) return false;
    // A device not seen before (the monitor is new, a keyboard was plugged in): the server's
    // devices are read again. The server marks its XTest devices with the "XTEST Device" property
    // (and names them "... XTEST keyboard").
    xtestDevices_.clear();
    otherDevices_.clear();
    const Atom xtestProperty = XInternAtom(display, "XTEST Device", True);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; devices && i < count; ++i) {
        const XIDeviceInfo& device = devices[i];
        bool xtest = device.name && std::strstr(device.name, "XTEST") != nullptr;
        if (!xtest && xtestProperty != None) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            if (XIGetProperty(display, device.deviceid, xtestProperty, 0, 1, False, AnyPropertyType, &type, &format,
                              &items, &after, &data) == Success) {
                xtest = type != None && items > 0;
            }
            if (data) XFree(data);
        }
        (xtest ? xtestDevices_ : otherDevices_).insert(device.deviceid);
    }
    if (devices) XIFreeDeviceInfo(devices);
    // A device gone before it could be asked about is nobody's XTest device.
    if (!xtestDevices_.count(deviceId)) otherDevices_.insert(deviceId);
    return xtestDevices_.count(deviceId) > 0;
}

void XInputRawKeyMonitor::handleKey(int keycode, bool press, bool repeat, bool synthetic) {
    const bool modifier =
        std::find(modifierKeycodes_.begin(), modifierKeycodes_.end(), keycode) != modifierKeycodes_.end();
    if (modifier) {
        if (press) {
            heldModifiers_.insert(keycode);
        } else {
            heldModifiers_.erase(keycode);
        }
    }
    // A key this process posted (a paste's Ctrl+V) is neither the trigger nor another key of the
    // user's, however late it comes: it starts, ends and calls off nothing. Its modifier state
    // above is the server's all the same.
    if (synthetic && !repeat && ownKeys_.take({keycode, press}, OwnKeystrokeMatcher::Clock::now())) {
        ++ownKeysSeen_;
        return;
    }
    if (std::find(keycodes_.begin(), keycodes_.end(), keycode) != keycodes_.end()) {
        // A key that acts alone is the trigger only alone: with a modifier held it belongs to the
        // application's shortcut (not grabbed), and its press is another key's. A press while the
        // trigger is down is its repeat (the grab's core events do not mark repeats), whatever
        // was pressed since.
        if (press && !repeat && !triggerDown_ && triggerKeyActsAlone(triggerKey_) && modifierHeld()) {
            modifiedPress_ = true;
            if (handlers_.otherKeyPressed) handlers_.otherKeyPressed();
            return;
        }
        if (modifiedPress_) {
            if (!press) modifiedPress_ = false;
            return;
        }
        if (press) pressedKeycode_ = keycode;
        triggerDown_ = press;
        if (handlers_.fnChanged) handlers_.fnChanged(press);
    } else if (press && !repeat) {
        if (handlers_.otherKeyPressed) handlers_.otherKeyPressed();
        if (keycode == escapeKeycode_ && escapeKeycode_ != 0 && handlers_.escapePressed) handlers_.escapePressed();
    }
}

}  // namespace tandro
