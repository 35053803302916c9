#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
// Sends key events through the named keyboard device (XInput; the Xvfb server's own keyboard is
// "Xvfb keyboard"), as a second keyboard the user types on: not the XTest device that every
// client's XTest keys come from. False when there is no such device.
bool fakeDeviceKeys(const std::string& display, const std::string& device,
                    const std::vector<std::pair<int, bool>>& keys);
// The user's keys on one keyboard: XTest from another client (as xdotool, on-screen keyboards and
// remote desktops type: the XTest device Tandro's own keys come from too), or a keyboard device
// of the server's (its own: "Xvfb keyboard"), a second keyboard with a key state of its own.
struct UserKeyboard {
    const char* name;
    const char* device;  // null: XTest

    // The key change, made as the user would, once the server has it.
    bool key(const std::string& display, int keycode, bool down) const;
    // A press and a release.
    bool tap(const std::string& display, int keycode) const;
};
// Both of them, the Xvfb server's keyboard as the device.
extern const UserKeyboard kUserKeyboards[2];
// The keys the core keyboard holds down.
std::vector<int> keysDown(const std::string& display);
// The keys the named keyboard device holds down (the XTest one: "Virtual core XTEST keyboard").
std::vector<int> deviceKeysDown(const std::string& display, const std::string& device);
// Whether `window` is mapped and viewable (it can take the focus).
bool windowViewable(const std::string& display, unsigned long window);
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

// Another program's shortcut: a passive grab of one key with the given modifiers (any modifiers
// unless told) on the root window, from a connection of its own, held until the object goes.
class KeyGrab {
public:
    // X's modifier masks, as the grab takes them.
    static constexpr unsigned int anyModifier = 1u << 15;
    static constexpr unsigned int controlMask = 1u << 2;

    KeyGrab(const std::string& display, int keycode, unsigned int modifiers = anyModifier);
    ~KeyGrab();
    KeyGrab(const KeyGrab&) = delete;
    KeyGrab& operator=(const KeyGrab&) = delete;

    bool held() const { return held_; }

private:
    void* display_ = nullptr;  // Display*
    int keycode_ = 0;
    unsigned int modifiers_ = anyModifier;
    bool held_ = false;
};

// A paste target written against the X protocol itself, as applications of other toolkits are: a
// window of its own which, at each Ctrl+V it gets, asks the clipboard's owner for `formats` one
// after the other, each once the previous was answered (a refusal is an answer). A held target
// asks only once released, as a busy application does. It runs on a thread of its own until the
// object goes. A target with a read delay waits that long after each Ctrl+V before it asks, as an
// application slowed down by a busy machine does. It keeps every other key pressed in it.
class ScriptedPasteTarget {
public:
    ScriptedPasteTarget(const std::string& display, std::vector<std::string> formats, bool held = false,
                        std::chrono::milliseconds readDelay = std::chrono::milliseconds(0));
    ~ScriptedPasteTarget();
    ScriptedPasteTarget(const ScriptedPasteTarget&) = delete;
    ScriptedPasteTarget& operator=(const ScriptedPasteTarget&) = delete;

    // The window, once mapped (0 until then, or when it could not be made).
    unsigned long window() const { return window_; }
    // Every answer so far, in order: the text given, or "<refused>".
    std::vector<std::string> answers() const;
    // How many paste keystrokes (Ctrl+V, Shift+Insert) the target got.
    int pastesAsked() const { return pastesAsked_; }
    // One key event the window got: the key, pressed or released, and the modifier state.
    struct KeyEvent {
        int keycode = 0;
        bool press = true;
        unsigned int state = 0;
        bool operator==(const KeyEvent&) const = default;
    };
    // Every key event the window got, paste keystrokes included, in order.
    std::vector<KeyEvent> keyEvents() const;
    // The modifier state of each paste keystroke's key (V or Insert).
    std::vector<unsigned int> pasteStates() const;
    // The keycodes of the other keys pressed in the window (Ctrl and V of a paste aside), in order.
    std::vector<int> otherKeys() const;
    // Lets a held target ask.
    void release() { held_ = false; }

private:
    void run(std::string display);

    std::vector<std::string> formats_;
    std::chrono::milliseconds readDelay_;
    std::atomic<unsigned long> window_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
    std::atomic<int> pastesAsked_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> answers_;
    std::vector<int> otherKeys_;
    std::vector<KeyEvent> keyEvents_;
    std::vector<unsigned int> pasteStates_;
    std::thread thread_;
};

// A window manager as far as activation goes: it names itself on the root window
// (_NET_SUPPORTING_WM_CHECK) and takes the _NET_ACTIVE_WINDOW requests of clients, as a pager's
// are; it acts on each - the input focus first, then the root's _NET_ACTIVE_WINDOW, as window
// managers do - only when the test grants it, or by itself after `actAfter`. The user's clicks
// (activateNow) act at once. It runs on a thread of its own; when the object goes, the root
// window names no window manager and no active window any more.
class ActivatingWindowManager {
public:
    // `actAfter` negative: only grant() acts.
    ActivatingWindowManager(const std::string& display,
                            std::chrono::milliseconds actAfter = std::chrono::milliseconds(-1));
    ~ActivatingWindowManager();
    ActivatingWindowManager(const ActivatingWindowManager&) = delete;
    ActivatingWindowManager& operator=(const ActivatingWindowManager&) = delete;

    // Whether it is in place (the root names it).
    bool ready() const { return ready_; }
    // Requests not yet acted on.
    int pending() const;
    // Acts on the oldest request; false when there is none.
    bool grant();
    // The user clicks into `window`.
    bool activateNow(unsigned long window) const;

private:
    void run();

    std::string display_;
    std::chrono::milliseconds actAfter_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ready_{false};
    mutable std::mutex mutex_;
    std::vector<std::pair<unsigned long, std::chrono::steady_clock::time_point>> requests_;
    std::thread thread_;
};

// Another application's copy: from a connection of its own it owns the clipboard (or the primary
// selection, as a selection of text does) with `text`, and hands it to every reader, until another
// client takes the selection or the object goes. It runs on a thread of its own.
class SelectionCopier {
public:
    SelectionCopier(const std::string& display, std::string text, bool primary = false);
    ~SelectionCopier();
    SelectionCopier(const SelectionCopier&) = delete;
    SelectionCopier& operator=(const SelectionCopier&) = delete;

    // Whether it owns the selection now.
    bool owns() const { return owns_; }

private:
    void run(std::string display, bool primary);

    std::string text_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> owns_{false};
    std::thread thread_;
};

// A clipboard history tool: from a connection of its own it reads the clipboard's text every 20 ms
// and keeps each new one, so it reads every new offer at once. It runs on a thread of its own
// until the object goes.
class ClipboardHistoryReader {
public:
    explicit ClipboardHistoryReader(const std::string& display);
    ~ClipboardHistoryReader();
    ClipboardHistoryReader(const ClipboardHistoryReader&) = delete;
    ClipboardHistoryReader& operator=(const ClipboardHistoryReader&) = delete;

    // Whether it watches (its window is made).
    bool ready() const { return ready_; }
    // Every text it has read, in order.
    std::vector<std::string> copies() const;

private:
    void run(std::string display);

    std::atomic<bool> stop_{false};
    std::atomic<bool> ready_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> copies_;
    std::thread thread_;
};

}  // namespace tandro::test
