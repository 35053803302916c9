#pragma once

#include "platform/input_synthesis/input_synthesis.h"

#include <string>

namespace tandro {

// InputSynthesis on X11: the frontmost application from the window manager's
// _NET_ACTIVE_WINDOW and _NET_WM_PID (EWMH), activation by a _NET_ACTIVE_WINDOW
// request, and the paste shortcut as XTest key events. Without a display every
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

private:
    void* display();  // Display*, opened on first use

    std::string displayName_;
    void* display_ = nullptr;
    bool opened_ = false;
};

}  // namespace tandro
