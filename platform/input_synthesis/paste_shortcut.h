#pragma once

#include "platform/input_synthesis/running_application.h"

#include <string>

namespace tandro {

// The keystroke that pastes into a window: Ctrl+V, or Shift+Insert in terminals, which keep
// Ctrl+V for the program running in them. Shift+Insert is the one paste key that every common
// terminal binds (xterm and rxvt know no Ctrl+Shift+V); xterm and rxvt paste the primary
// selection with it, the others the clipboard, so a terminal paste puts the text on both.
enum class PasteShortcut { controlV, shiftInsert };

// Whether an X11 window class (WM_CLASS, either part) is a terminal emulator's; case is ignored.
bool isTerminalWindowClass(const std::string& windowClass);
// The paste keystroke for the application's window.
PasteShortcut pasteShortcutFor(const RunningApplication& app);

}  // namespace tandro
