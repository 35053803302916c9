#pragma once

#include <string>

namespace tandro {

// An application with a top-level window on the desktop.
struct RunningApplication {
    // The process that owns the window (0 when the window does not say).
    int processId = 0;
    // The top-level window (an X11 window id).
    unsigned long window = 0;
    // The program's name, standing in for a bundle identifier in logs.
    std::string bundleIdentifier;
    // The window's WM_CLASS: its class ("XTerm") and instance ("xterm"); empty when not set.
    std::string windowClass;
    std::string windowInstance;

    bool operator==(const RunningApplication&) const = default;
};

}  // namespace tandro
