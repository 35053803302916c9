#pragma once

#include "platform/input_synthesis/running_application.h"

#include <string>

namespace tandro {

// The keystroke that pastes into a window: Ctrl+V, or Ctrl+Shift+V in terminals, which keep
// Ctrl+V for the program running in them.
enum class PasteShortcut { controlV, controlShiftV };

// Whether an X11 window class (WM_CLASS, either part) is a terminal emulator's; case is ignored.
bool isTerminalWindowClass(const std::string& windowClass);
// The paste keystroke for the application's window.
PasteShortcut pasteShortcutFor(const RunningApplication& app);

}  // namespace tandro
