#pragma once

#include "platform/key_events/fn_key_source.h"

#include <memory>
#include <string>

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
class XInputRawKeyMonitor : public FnKeySource {
public:
    // `fnKeycode` is the X keycode taken as the trigger key; 0 looks it up on the display
    // from the trigger key's keysyms (for fn: "XF86Fn", else "XF86WakeUp", which many laptop
    // keyboards send for fn).
    explicit XInputRawKeyMonitor(std::string displayName = {}, int fnKeycode = 0);
    ~XInputRawKeyMonitor() override;

    bool install(FnKeyHandlers handlers) override;
    bool isActive() const override;
    void remove() override;
    // Looks the key's keycode up again when installed (unless a keycode was given).
    void setTriggerKey(TriggerKey key) override;
    // The trigger key's state in the server's keymap (XQueryKeymap), grabs or not.
    std::optional<bool> triggerKeyDown() override;

    // The XInput version the server agreed to (major * 100 + minor; 0 when not installed).
    int xinputVersion() const { return xinputVersion_; }

    // The keycode in use as fn (0 when none is known or not installed).
    int fnKeycode() const { return fnKeycode_; }

private:
    void readEvents();

    std::string displayName_;
    int requestedKeycode_;
    TriggerKey triggerKey_ = TriggerKey::fn;
    int fnKeycode_ = 0;
    int escapeKeycode_ = 0;
    FnKeyHandlers handlers_;
    void* display_ = nullptr;  // Display*
    int opcode_ = 0;
    int xinputVersion_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tandro
