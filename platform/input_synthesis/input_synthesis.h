#pragma once

#include "platform/input_synthesis/paste_shortcut.h"
#include "platform/input_synthesis/running_application.h"

#include <optional>
#include <vector>

namespace tandro {

// Synthetic keyboard input and the frontmost application, as the paste path of
// dictation needs them.
class InputSynthesis {
public:
    virtual ~InputSynthesis() = default;

    // The application whose window is active now, or none.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // Whether `app`'s window is the active one.
    virtual bool isActive(const RunningApplication& app) = 0;
    // Whether `app`'s window can still become the active one: false once it is closed, or when
    // it is not on the screen and nothing would show it.
    virtual bool mayBecomeActive(const RunningApplication& /*app*/) { return true; }
    // Asks the window manager to activate `app`'s window (without one, gives it the focus).
    virtual void activate(const RunningApplication& app) = 0;
    // Posts the paste shortcut (Ctrl+V or Shift+Insert: keys down, keys up) to the focused
    // window, which has them when this returns; modifiers the user holds are released for it and
    // pressed again after it, so the window gets the plain shortcut and the user keeps them.
    // Answers whether the events were posted.
    virtual bool postPasteKeystroke(PasteShortcut shortcut) = 0;
    // Whether another client holds the keyboard (an open menu, a drag): keys posted now would go
    // to it, not to the focused window. False when it cannot be told.
    virtual bool keyboardGrabbedByAnotherClient() { return false; }

    // From now on until unwatchFocus, the focus entering `window` (the window itself or one inside
    // it) is reported by focusEntered().
    virtual void watchFocus(unsigned long /*window*/) {}
    virtual void unwatchFocus(unsigned long /*window*/) {}
    // The watched windows the focus entered since the last call, in the order the changes were
    // made, however late they are read.
    virtual std::vector<unsigned long> focusEntered() { return {}; }

    // Holds the user's keys back from every window from now on until releaseUserKeys, while the
    // paste keystroke still goes to the focused window. False when they cannot be held.
    virtual bool holdUserKeys() { return false; }
    // Stops holding the user's keys at once: with `deliver` the ones held go to the focused window
    // now, each once, in the order typed, with the modifiers held when typed (a key still down
    // stays down); without, they are dropped. Answers how many key presses were held.
    virtual int releaseUserKeys(bool /*deliver*/) { return 0; }
    // While the user's keys are held: those held so far go to the focused window now, as
    // releaseUserKeys gives them, and the holding goes on - unless the focus is in `window` (a
    // paste's target) or may be, where they stay held. Answers whether they went.
    virtual bool passHeldKeys(unsigned long /*window*/) { return false; }
    // Releases the keys this process pressed again for the user and still holds down for them (a
    // key the user holds on another keyboard): at quit, none is left down.
    virtual void releaseOwedKeys() {}
};

}  // namespace tandro
