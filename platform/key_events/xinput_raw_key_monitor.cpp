#include "platform/key_events/xinput_raw_key_monitor.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XInput2.h>

namespace tandro {
namespace {

Display* asDisplay(void* display) {
    return static_cast<Display*>(display);
}

int lookUpKeycode(Display* display, TriggerKey key) {
    for (const unsigned long sym : triggerKeyKeysyms(key)) {
        const KeyCode code = XKeysymToKeycode(display, static_cast<KeySym>(sym));
        if (code != 0) return code;
    }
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
    XSync(display, False);

    display_ = display;
    fnKeycode_ = requestedKeycode_ != 0 ? requestedKeycode_ : lookUpKeycode(display, triggerKey_);
    escapeKeycode_ = XKeysymToKeycode(display, XK_Escape);
    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readEvents(); });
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
    if (display_) XCloseDisplay(asDisplay(display_));
    display_ = nullptr;
    fnKeycode_ = 0;
    xinputVersion_ = 0;
}

std::optional<bool> XInputRawKeyMonitor::triggerKeyDown() {
    Display* display = asDisplay(display_);
    if (!display || fnKeycode_ <= 0 || fnKeycode_ > 255) return std::nullopt;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    // The round trip may have read events off the connection into Xlib's queue, where the
    // socket notifier no longer sees them: they are handled once the event loop is back.
    if (XQLength(display) > 0 && notifier_) {
        QMetaObject::invokeMethod(notifier_.get(), [this] { readEvents(); }, Qt::QueuedConnection);
    }
    return (keys[fnKeycode_ / 8] & (1 << (fnKeycode_ % 8))) != 0;
}

void XInputRawKeyMonitor::setTriggerKey(TriggerKey key) {
    triggerKey_ = key;
    if (display_ && requestedKeycode_ == 0) fnKeycode_ = lookUpKeycode(asDisplay(display_), key);
}

void XInputRawKeyMonitor::readEvents() {
    Display* display = asDisplay(display_);
    if (!display) return;
    while (display_ && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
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
        if (fnKeycode_ != 0 && keycode == fnKeycode_) {
            if ((press || release) && handlers_.fnChanged) handlers_.fnChanged(press);
        } else if (press && !repeat) {
            if (handlers_.otherKeyPressed) handlers_.otherKeyPressed();
            if (keycode == escapeKeycode_ && escapeKeycode_ != 0 && handlers_.escapePressed) handlers_.escapePressed();
        }
    }
}

}  // namespace tandro
