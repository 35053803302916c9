/*
 * Plays the other X clients that surround a program on a desktop: a keyboard, grabs, a paste
 * target, a clipboard history, a window manager and a selection owner. The free functions each
 * open a connection of their own, act or look, and close it again. The long-lived players run an
 * event loop on their own thread and connection, started by the constructor and ended by setting
 * `stop_` and joining in the destructor. What they see reaches the test through members guarded by
 * `mutex_` or through flags such as `ready_` and `owns_`.
 */
#include "tests/dictation/desktop/desktop_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>

#include <chrono>

namespace tandro::test {

// Changes only the property on the root window; the input focus stays where it is. A window of 0
// removes the property.
bool setActiveWindowProperty(const std::string& name, unsigned long window) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return false;
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    if (window != 0) {
        // Xlib reads 32-bit property items as longs, so the value must be a `Window`, which has
        // that size, and not a 32-bit integer.
        const Window value = window;
        XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    } else {
        XDeleteProperty(display, DefaultRootWindow(display), active);
    }
    // XSync returns once the server has processed the requests, so a look from another connection
    // afterwards finds the change.
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

bool setWindowClass(const std::string& name, unsigned long window, const std::string& instance,
                    const std::string& windowClass) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return false;
    // XClassHint takes pointers to non-const characters, hence the writable copies.
    std::string instanceText = instance;
    std::string classText = windowClass;
    XClassHint hint{instanceText.data(), classText.data()};
    XSetClassHint(display, window, &hint);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

// Answers 0 both when the display cannot be opened and when no key carries the symbol. X keycodes
// start at 8, so 0 cannot be mistaken for a key.
int keycodeOf(const std::string& name, const std::string& keysym) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return 0;
    const int code = XKeysymToKeycode(display, XStringToKeysym(keysym.c_str()));
    XCloseDisplay(display);
    return code;
}

// Sends the presses (true) and releases (false) in the order given. No missing release is added,
// so a caller that presses a key must also list its release.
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

namespace {

// The XInput device of that name, opened on `display`, or null.
XDevice* openDevice(Display* display, const std::string& device) {
    int count = 0;
    XDeviceInfo* devices = XListInputDevices(display, &count);
    XID id = 0;
    // The first device with the name wins: a nonzero id ends the loop.
    for (int i = 0; i < count && id == 0; ++i) {
        if (device == devices[i].name) id = devices[i].id;
    }
    if (devices) XFreeDeviceList(devices);
    // The id was copied out, so the list can be freed before the device is opened. The caller
    // closes the device.
    return id != 0 ? XOpenDevice(display, id) : nullptr;
}

// Key k is bit k % 8 of byte k / 8: keycode 38 is bit 6 of byte 4. The loop starts at 8, the
// lowest keycode X allows, and `bits` must hold 32 bytes.
std::vector<int> fromBits(const char* bits) {
    std::vector<int> keys;
    for (int key = 8; key < 256; ++key) {
        if (bits[key / 8] & (1 << (key % 8))) keys.push_back(key);
    }
    return keys;
}

}  // namespace

// Works as `fakeKeys` does, but the events come from one named XInput device. False also means
// that no such device was found or opened.
bool fakeDeviceKeys(const std::string& name, const std::string& device, const std::vector<std::pair<int, bool>>& keys) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return false;
    XDevice* keyboard = openDevice(display, device);
    if (keyboard) {
        for (const auto& [code, press] : keys) {
            XTestFakeDeviceKeyEvent(display, keyboard, static_cast<unsigned int>(code), press ? True : False, nullptr, 0,
                                    CurrentTime);
        }
        XCloseDevice(display, keyboard);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return keyboard != nullptr;
}

// A null `device` picks the plain XTest path; otherwise the events come from the device of that
// name.
bool UserKeyboard::key(const std::string& display, int keycode, bool down) const {
    return device ? fakeDeviceKeys(display, device, {{keycode, down}}) : fakeKeys(display, {{keycode, down}});
}

// Press and release go over separate connections. The release is sent only if the press succeeded.
bool UserKeyboard::tap(const std::string& display, int keycode) const {
    return key(display, keycode, true) && key(display, keycode, false);
}

const UserKeyboard kUserKeyboards[2] = {{"XTest from another client", nullptr}, {"the Xvfb keyboard", "Xvfb keyboard"}};

// An empty list means that no key is down or that the display could not be opened.
std::vector<int> keysDown(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return {};
    char bits[32] = {};
    XQueryKeymap(display, bits);
    XCloseDisplay(display);
    return fromBits(bits);
}

// Reads the key state of one device rather than that of the core keyboard, which `keysDown`
// reports.
std::vector<int> deviceKeysDown(const std::string& name, const std::string& device) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return {};
    std::vector<int> keys;
    if (XDevice* keyboard = openDevice(display, device)) {
        if (XDeviceState* state = XQueryDeviceState(display, keyboard)) {
            XInputClass* item = state->data;
            for (int i = 0; i < state->num_classes; ++i) {
                if (item->c_class == KeyClass) keys = fromBits(reinterpret_cast<XKeyState*>(item)->keys);
                // The class records have different sizes, so the next one is found by adding the
                // byte length stored in the current one.
                item = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(item) + item->length);
            }
            XFreeDeviceState(state);
        }
        XCloseDevice(display, keyboard);
    }
    XCloseDisplay(display);
    return keys;
}

bool windowViewable(const std::string& name, unsigned long window) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return false;
    XWindowAttributes attributes;
    // IsViewable needs all ancestors mapped too; a mapped window inside an unmapped parent does
    // not count.
    const bool viewable = XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    XCloseDisplay(display);
    return viewable;
}

bool focusWindow(const std::string& name, unsigned long window) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return false;
    XWindowAttributes attributes;
    const bool known = XGetWindowAttributes(display, window, &attributes) != 0;
    if (known) {
        // The window must be viewable by now, or the server answers with a BadMatch error.
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        // With None as the source the pointer moves wherever it was before. The target is the
        // middle of the window: 100, 30 for one of 200 by 60.
        XWarpPointer(display, None, window, 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return known;
}

KeyboardGrab::KeyboardGrab(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return;
    // The grab belongs to this connection and ends with it, so the connection is kept open until
    // the destructor.
    display_ = display;
    // If another client already holds the keyboard, `held_` stays false and the destructor only
    // closes the connection.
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

// Reads the selection answer in `property` of `window` and deletes it: `out` gets its bytes when
// there are any (Xlib hands 32-bit items as longs). False when the property could not be read.
bool takeProperty(Display* display, Window window, Atom property, std::string& out) {
    Atom type = None;
    int bits = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so 1 << 20 allows up to 4 MiB. True deletes the property
    // once it has been read to its end.
    const bool got = XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &bits,
                                        &count, &after, &data) == Success;
    if (got && data) {
        // Where a long has 8 bytes, three 32-bit items take up 24 bytes here, not 12.
        const std::size_t unit = bits == 32 ? sizeof(long) : static_cast<std::size_t>(bits / 8);
        out.assign(reinterpret_cast<const char*>(data), count * unit);
    }
    if (data) XFree(data);
    return got;
}

// An Xlib error handler is one plain function for the whole process and gets no user data, so the
// outcome passes through this variable. `KeyGrab` clears it before each attempt.
bool keyGrabRefused = false;
int recordKeyGrabError(Display*, XErrorEvent* error) {
    // BadAccess is the server's answer when another client has already grabbed the same key
    // combination.
    if (error->error_code == BadAccess) keyGrabRefused = true;
    return 0;
}
}  // namespace

// Stops the build if the constants in the class ever differ from the Xlib values they are passed
// on as.
static_assert(KeyGrab::anyModifier == AnyModifier && KeyGrab::controlMask == ControlMask);

KeyGrab::KeyGrab(const std::string& name, int keycode, unsigned int modifiers)
    : keycode_(keycode), modifiers_(modifiers) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return;
    display_ = display;
    keyGrabRefused = false;
    // XGrabKey returns no verdict; a refusal arrives later as an X error. The XSync must therefore
    // come before the old handler is restored, or the error would miss `recordKeyGrabError` and
    // `held_` would be wrong.
    auto* previous = XSetErrorHandler(recordKeyGrabError);
    XGrabKey(display, keycode, modifiers, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    held_ = !keyGrabRefused;
}

KeyGrab::~KeyGrab() {
    auto* display = static_cast<Display*>(display_);
    if (!display) return;
    // The release must name the same key, modifiers and window as the grab, which is why the first
    // two are stored.
    if (held_) XUngrabKey(display, keycode_, modifiers_, DefaultRootWindow(display));
    XSync(display, False);
    XCloseDisplay(display);
}

// The thread starts while the object is still being constructed, so the members that `run` uses
// must be declared before `thread_`. `display` is captured by value, because the caller's string
// may be gone before the thread reads it.
ScriptedPasteTarget::ScriptedPasteTarget(const std::string& display, std::vector<std::string> formats, bool held,
                                         std::chrono::milliseconds readDelay)
    : formats_(std::move(formats)), readDelay_(readDelay), held_(held), thread_([this, display] { run(display); }) {}

ScriptedPasteTarget::~ScriptedPasteTarget() {
    // The loops in `run` end only through this flag, so it must be set before the join.
    stop_ = true;
    thread_.join();
}

// Returns a copy made under the lock, since the thread may add answers at the same time. The three
// getters below do likewise.
std::vector<std::string> ScriptedPasteTarget::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

std::vector<int> ScriptedPasteTarget::otherKeys() const {
    std::lock_guard lock(mutex_);
    return otherKeys_;
}

std::vector<ScriptedPasteTarget::KeyEvent> ScriptedPasteTarget::keyEvents() const {
    std::lock_guard lock(mutex_);
    return keyEvents_;
}

std::vector<unsigned int> ScriptedPasteTarget::pasteStates() const {
    std::lock_guard lock(mutex_);
    return pasteStates_;
}

// Shows a window and takes Ctrl+V or Shift+Insert as a request to paste. For each one it notes the
// modifiers, waits while `held_` is set and then for `readDelay_`, and asks for the formats one
// after another. Each answer is stored as its bytes or as "<refused>".
void ScriptedPasteTarget::run(std::string name) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 60, 0, 0, 0);
    XSelectInput(display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(display, window);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom transfer = XInternAtom(display, "TANDRO_TEST_PASTE", False);
    const KeyCode v = XKeysymToKeycode(display, XK_v);
    const KeyCode insert = XKeysymToKeycode(display, XK_Insert);
    // Waits for one event of the window, or for the end.
    auto next = [&](XEvent& event) {
        while (!stop_) {
            // Xlib may already have moved events from the socket into its own queue, where poll
            // cannot see them, so the queue is checked first. The 20 ms limit on the poll lets the
            // loop notice `stop_`.
            if (XPending(display) > 0) {
                XNextEvent(display, &event);
                return true;
            }
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            ::poll(&fd, 1, 20);
        }
        return false;
    };
    XEvent event;
    while (next(event)) {
        if (event.type == MapNotify) {
            // Published only once the window is mapped, so whoever waits for this value can then
            // give the window the focus.
            window_ = window;
            continue;
        }
        if (event.type == KeyPress || event.type == KeyRelease) {
            std::lock_guard lock(mutex_);
            // Presses and releases are both kept, including those of the paste keys; the checks
            // below look at presses only.
            keyEvents_.push_back({static_cast<int>(event.xkey.keycode), event.type == KeyPress, event.xkey.state});
        }
        if (event.type != KeyPress) continue;
        // `state` holds the modifiers as they were just before this event, so Control must have
        // gone down earlier. Further modifiers do not prevent a match, but they show up in
        // `pasteStates_`.
        const bool controlV = event.xkey.keycode == v && (event.xkey.state & ControlMask) != 0;
        const bool shiftInsert = event.xkey.keycode == insert && (event.xkey.state & ShiftMask) != 0;
        if (!controlV && !shiftInsert) {
            const KeySym symbol = XLookupKeysym(&event.xkey, 0);
            // Control is left out because its press leads into Ctrl+V. A Shift press is recorded,
            // also the one before Shift+Insert.
            if (symbol != XK_Control_L && symbol != XK_Control_R) {
                std::lock_guard lock(mutex_);
                otherKeys_.push_back(static_cast<int>(event.xkey.keycode));
            }
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            pasteStates_.push_back(event.xkey.state);
        }
        // Counted before the waits, so a test can see that a paste was asked for while the target
        // is still held.
        ++pastesAsked_;
        while (held_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The delay starts after the hold has ended, so the two add up.
        const auto askAt = std::chrono::steady_clock::now() + readDelay_;
        while (std::chrono::steady_clock::now() < askAt && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const std::string& format : formats_) {
            // Clears what an earlier conversion may have left, so old bytes cannot pass for the
            // new answer.
            XDeleteProperty(display, window, transfer);
            XConvertSelection(display, clipboard, XInternAtom(display, format.c_str(), False), transfer, window,
                              event.xkey.time);
            XEvent notify;
            bool answered = false;
            while (!answered && next(notify)) answered = notify.type == SelectionNotify;
            // `next` gives up only when `stop_` is set, so having no answer here means the end was
            // asked for.
            if (!answered) break;
            std::string answer = "<refused>";
            if (notify.xselection.property != None) takeProperty(display, window, transfer, answer);
            // The lock is taken per answer, so `answers` can already return the first formats
            // while later ones are still being converted.
            std::lock_guard lock(mutex_);
            answers_.push_back(answer);
        }
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

ClipboardHistoryReader::ClipboardHistoryReader(const std::string& display)
    : thread_([this, display] { run(display); }) {}

ClipboardHistoryReader::~ClipboardHistoryReader() {
    stop_ = true;
    thread_.join();
}

std::vector<std::string> ClipboardHistoryReader::copies() const {
    std::lock_guard lock(mutex_);
    return copies_;
}

// Polls the clipboard and keeps a text when it differs from the one read just before: A, A, B, A
// is kept as A, B, A. An empty text read first is not kept, because `last` starts out empty.
void ClipboardHistoryReader::run(std::string name) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom transfer = XInternAtom(display, "TANDRO_TEST_HISTORY", False);
    XSync(display, False);
    // Set after the sync, when the server has created the window and polling can begin.
    ready_ = true;
    // Converts the clipboard to `target` and answers the bytes, or nothing when refused or ended.
    auto convert = [&](Atom target, std::string& out) {
        XDeleteProperty(display, window, transfer);
        XConvertSelection(display, clipboard, target, transfer, window, CurrentTime);
        XFlush(display);
        XEvent notify;
        while (!stop_) {
            // Takes only the SelectionNotify for this window and leaves other events in the queue.
            if (XCheckTypedWindowEvent(display, window, SelectionNotify, &notify)) {
                if (notify.xselection.property == None) return false;
                return takeProperty(display, window, transfer, out);
            }
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            ::poll(&fd, 1, 20);
        }
        return false;
    };
    // Reads the clipboard's text every 20 ms, as history tools that poll do, and keeps each new one.
    std::string last;
    while (!stop_) {
        std::string text;
        // The owner is checked first, so an empty clipboard costs no conversion. `text` is
        // compared only after a successful read.
        if (XGetSelectionOwner(display, clipboard) != None && convert(utf8, text) && text != last) {
            last = text;
            std::lock_guard lock(mutex_);
            copies_.push_back(text);
        }
        // The pause is split into two polls of 10 ms so that `stop_` is looked at in between.
        for (int i = 0; i < 2 && !stop_; ++i) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            ::poll(&fd, 1, 10);
        }
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

namespace {

// Gives `window` the input focus, then names it on the root window as the active one.
bool focusAndName(const std::string& name, unsigned long window) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return false;
    XWindowAttributes attributes;
    const bool known = XGetWindowAttributes(display, window, &attributes) != 0;
    if (known) {
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        // The focus change is settled before the property changes, so a client that reacts to the
        // property finds the focus already moved.
        XSync(display, False);
        const Window value = window;
        XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False),
                        XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return known;
}

}  // namespace

// `run` reads `display_` and `actAfter_`, so both must be declared before `thread_`. With a
// negative `actAfter` no request is granted by itself; each waits for a call of `grant`.
ActivatingWindowManager::ActivatingWindowManager(const std::string& display, std::chrono::milliseconds actAfter)
    : display_(display), actAfter_(actAfter), thread_([this] { run(); }) {}

ActivatingWindowManager::~ActivatingWindowManager() {
    stop_ = true;
    thread_.join();
}

// Counts the activation requests that have arrived and have not been granted yet.
int ActivatingWindowManager::pending() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(requests_.size());
}

// Serves the oldest request; the test and the thread in `run` may both call it. False means that
// nothing was waiting or that the window's attributes could not be read.
bool ActivatingWindowManager::grant() {
    unsigned long window = 0;
    {
        std::lock_guard lock(mutex_);
        if (requests_.empty()) return false;
        window = requests_.front().first;
        // The request is removed under the lock, so two callers cannot take the same one. The lock
        // ends before `focusAndName`, whose round trips to the server would otherwise hold up
        // `run` and `pending`.
        requests_.erase(requests_.begin());
    }
    return focusAndName(display_, window);
}

// Passes by the queue: requests that are waiting stay there.
bool ActivatingWindowManager::activateNow(unsigned long window) const {
    return focusAndName(display_, window);
}

void ActivatingWindowManager::run() {
    Display* display = XOpenDisplay(display_.c_str());
    if (!display) return;
    const Window root = DefaultRootWindow(display);
    const Window check = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
    const Atom supporting = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    // By the EWMH convention, a window manager is present when the root window names a child
    // window and that child names itself in the same property. Toolkits check both.
    for (const Window named : {root, check}) {
        XChangeProperty(display, named, supporting, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check), 1);
    }
    // The requests are sent to the root window for the substructure masks.
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    ready_ = true;
    while (!stop_) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == active) {
                std::lock_guard lock(mutex_);
                // The due time is fixed on arrival: with a delay of 150 ms, a request falls due
                // 150 ms after it was read here.
                requests_.emplace_back(event.xclient.window, std::chrono::steady_clock::now() + actAfter_);
            }
        }
        if (actAfter_.count() >= 0) {
            bool due = false;
            {
                std::lock_guard lock(mutex_);
                // Looking at the front is enough: the delay is the same for each request, so they
                // fall due in the order they arrived.
                due = !requests_.empty() && requests_.front().second <= std::chrono::steady_clock::now();
            }
            // `grant` locks `mutex_` itself, so the block above must have released it, or the
            // thread would block on its own lock.
            if (due) grant();
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, 5);
    }
    // The properties go before the window they name, so no client is led to a window that no
    // longer exists or takes this manager for a running one.
    XDeleteProperty(display, root, supporting);
    XDeleteProperty(display, root, active);
    XDestroyWindow(display, check);
    XSync(display, False);
    XCloseDisplay(display);
}

SelectionCopier::SelectionCopier(const std::string& display, std::string text, bool primary)
    : text_(std::move(text)), thread_([this, display, primary] { run(display, primary); }) {}

SelectionCopier::~SelectionCopier() {
    stop_ = true;
    thread_.join();
}

// Takes PRIMARY or CLIPBOARD and then answers requests for the text until `stop_` is set. The text
// is served on demand, so it can be pasted only while this thread runs.
void SelectionCopier::run(std::string name, bool primary) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = primary ? XA_PRIMARY : XInternAtom(display, "CLIPBOARD", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom text = XInternAtom(display, "TEXT", False);
    XSetSelectionOwner(display, selection, window, CurrentTime);
    XSync(display, False);
    // XSetSelectionOwner reports no result, so the server is asked who owns the selection now.
    owns_ = XGetSelectionOwner(display, selection) == window;
    while (!stop_) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionClear) {
                // Another client has taken the selection. The loop goes on, but ownership is not
                // claimed again.
                owns_ = false;
                continue;
            }
            if (event.type != SelectionRequest) continue;
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XSelectionEvent answer{};
            answer.type = SelectionNotify;
            answer.requestor = request.requestor;
            answer.selection = request.selection;
            answer.target = request.target;
            answer.time = request.time;
            // Older clients may name no property; the ICCCM convention is then to use the target's
            // name for it.
            answer.property = request.property != None ? request.property : request.target;
            if (request.target == targets) {
                // Atom is as wide as a long, so this array already has the layout Xlib wants for
                // 32-bit items. The count of 4 passed below must match its length.
                const Atom offered[] = {targets, utf8, XA_STRING, text};
                XChangeProperty(display, request.requestor, answer.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 4);
            } else if (request.target == utf8 || request.target == XA_STRING || request.target == text) {
                // TEXT leaves the choice of encoding to the owner, so it is answered with the type
                // UTF8_STRING; STRING keeps its own type.
                XChangeProperty(display, request.requestor, answer.property, request.target == XA_STRING ? XA_STRING : utf8,
                                8, PropModeReplace, reinterpret_cast<const unsigned char*>(text_.data()),
                                static_cast<int>(text_.size()));
            } else {
                // None tells the requestor that the conversion was refused. The notice is still
                // sent, so the other side need not wait for a timeout.
                answer.property = None;
            }
            // Sent after the property is written, because the requestor reads the property as soon
            // as this event arrives.
            XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
            XFlush(display);
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, 10);
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

}  // namespace tandro::test
