#pragma once

#include "platform/key_events/fn_key_source.h"
#include "platform/key_events/own_keystroke_matcher.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

class QSocketNotifier;

namespace tandro {

// The desktop-wide key monitor on X11: raw key presses and releases of every
// keyboard (XInput 2.2), whatever window has the focus. Raw events go to every
// client that selected them on the root window even while another client holds
// a keyboard grab (an open menu, a drag) - but only to clients that announced
// XInput 2.1 or later; a 2.0 client gets nothing while the grab lasts. It keeps
// its own connection to the display named by `displayName` (empty: $DISPLAY),
// read on the main thread. Without a display or the XInput 2 extension it does
// not install.
//
// The trigger key is every keycode that carries one of its keysyms on the current layout (Right
// Alt is Alt_R on one layout and AltGr on another), looked up again whenever the layout changes.
// A trigger key that applications act on when pressed alone (F12) is grabbed passively on the
// root window in exactly the states in which it is the trigger - alone, with any combination of
// the lock modifiers on (Caps Lock, Num Lock, Scroll Lock) - so that the focused application does
// not get it; while that grab is active the server sends this connection core key events in place
// of raw ones. Pressed with another modifier held (Ctrl+F12) it is another program's shortcut:
// not grabbed, not the trigger.
//
// The keys this process posts itself (announced through OwnKeystrokes) come back as raw events of
// the server's XTest device. A key event from an XTest device that matches one of them, one by
// one and in order, is this process's own and reported to nobody, however late it arrives; every
// other key, from a keyboard or from another XTest client, is the user's.
class XInputRawKeyMonitor : public FnKeySource {
public:
    // `fnKeycode` is the X keycode taken as the trigger key; 0 looks the keycodes up on the
    // display from the trigger key's keysyms.
    explicit XInputRawKeyMonitor(std::string displayName = {}, int fnKeycode = 0);
    ~XInputRawKeyMonitor() override;

    bool install(FnKeyHandlers handlers) override;
    bool isActive() const override;
    void remove() override;
    // Looks the key's keycodes up again when installed (unless a keycode was given) and grabs or
    // releases the key as it needs.
    void setTriggerKey(TriggerKey key) override;
    // The state, in the server's keymap (XQueryKeymap, grabs or not), of the keycode whose raw
    // press was reported last.
    std::optional<bool> triggerKeyDown() override;
    // The key needs the grab and another client holds a grab of it in one of the states in which
    // it is the trigger.
    bool triggerKeyTaken() const override { return taken_; }

    // The XInput version the server agreed to (major * 100 + minor; 0 when not installed).
    int xinputVersion() const { return xinputVersion_; }

    // The first keycode in use as fn (0 when none is known or not installed).
    int fnKeycode() const { return keycodes_.empty() ? 0 : keycodes_.front(); }
    // Every keycode in use as fn, in ascending order.
    const std::vector<int>& triggerKeycodes() const { return keycodes_; }
    // Whether this monitor holds a passive grab of the trigger key.
    bool grabsTriggerKey() const { return !grabbed_.empty(); }
    // How many key changes were taken for this process's own and reported to nobody.
    int ownKeysSeen() const { return ownKeysSeen_; }

private:
    void readEvents();
    // One key change, from a raw event or, while the grab is active, a core one. `synthetic`: it
    // may come from XTest (its source is an XTest device, or it is not known).
    void handleKey(int keycode, bool press, bool repeat, bool synthetic);
    // Whether the input device `deviceId` is one of the server's XTest devices.
    bool isXTestDevice(int deviceId);
    // Looks up the keycodes of the trigger key and of Escape, and grabs the trigger key when it
    // needs it.
    void lookUpKeys();
    // Looks up the lock modifiers' masks and the keycodes of the other modifiers.
    void lookUpModifiers();
    // Whether a modifier other than the locks is held now.
    bool modifierHeld();
    void grabTriggerKey();
    void ungrabTriggerKey();

    std::string displayName_;
    int requestedKeycode_;
    TriggerKey triggerKey_ = TriggerKey::fn;
    std::vector<int> keycodes_;
    std::vector<int> grabbed_;
    // The modifier states grabbed: every combination of the lock modifiers' masks, 0 included.
    std::vector<unsigned int> lockMasks_{0};
    // Keycodes of the modifiers other than the locks, and those of them held now.
    std::vector<int> modifierKeycodes_;
    std::set<int> heldModifiers_;
    // The trigger key went down with a modifier held: neither it nor its release is the trigger's.
    bool modifiedPress_ = false;
    // The last report of the trigger key was its press.
    bool triggerDown_ = false;
    bool taken_ = false;
    int pressedKeycode_ = 0;
    int escapeKeycode_ = 0;
    FnKeyHandlers handlers_;
    // The keys this process posted that have not come back yet.
    OwnKeystrokeMatcher ownKeys_;
    int ownKeysSubscription_ = 0;
    int ownKeysSeen_ = 0;
    // Input devices known to be XTest's, and known not to be.
    std::set<int> xtestDevices_;
    std::set<int> otherDevices_;
    void* display_ = nullptr;  // Display*
    int opcode_ = 0;
    int xkbEventBase_ = -1;
    int xinputVersion_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tandro
