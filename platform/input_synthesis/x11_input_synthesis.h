#pragma once

#include "platform/input_synthesis/input_synthesis.h"

#include <chrono>
#include <memory>
#include <string>

namespace tandro {

// InputSynthesis on X11: the frontmost application from the window manager's
// _NET_ACTIVE_WINDOW and _NET_WM_PID (EWMH), activation by a _NET_ACTIVE_WINDOW
// request, and the paste shortcut as XTest key events, announced through OwnKeystrokes before
// they go out so that this process's key monitors know them for its own. Without a display every
// call answers none or false.
class X11InputSynthesis : public InputSynthesis {
public:
    // `displayName` empty: $DISPLAY.
    explicit X11InputSynthesis(std::string displayName = {});
    ~X11InputSynthesis() override;
    X11InputSynthesis(const X11InputSynthesis&) = delete;
    X11InputSynthesis& operator=(const X11InputSynthesis&) = delete;

    static X11InputSynthesis& shared();

    std::optional<RunningApplication> frontmostApplication() override;
    bool isActive(const RunningApplication& app) override;
    void activate(const RunningApplication& app) override;
    bool postPasteKeystroke(PasteShortcut shortcut) override;
    // Tries a keyboard grab of its own, released at once: the server refuses it while another
    // client holds the keyboard.
    bool keyboardGrabbedByAnotherClient() override;

    // The window named active by the window manager, else the window that has
    // the input focus (a desktop without window manager); 0 when none.
    unsigned long activeWindow();

    // Holds the paste keys back this long after postPasteKeystroke has announced them, as a busy
    // machine does before the server handles them (tests); 0, the default, sends them at once.
    // The focus lent to a target for its paste is given back when this returns, so a delayed
    // paste lands in whichever window is active when its keys go out.
    void setKeystrokeDelay(std::chrono::milliseconds delay) { keystrokeDelay_ = delay; }

private:
    void* display();  // Display*, opened on first use

    std::string displayName_;
    void* display_ = nullptr;
    bool opened_ = false;
    std::chrono::milliseconds keystrokeDelay_{0};
    // Cleared when the object goes, so that keys held back are not sent through a closed display.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tandro
