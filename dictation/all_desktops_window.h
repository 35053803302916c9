#pragma once

class QWidget;

namespace tandro {

// Asks the X11 window manager to show the top-level `window` on every
// workspace (_NET_WM_DESKTOP = 0xFFFFFFFF), as floating helpers such as the
// dictation bubble are. Creates the native window if needed. Does nothing on
// other platforms (offscreen, Wayland).
void showOnAllDesktops(QWidget* window);

// The workspace stored on `window` for the X11 window manager: 0xFFFFFFFF for
// all; -1 on other platforms or when unset.
long storedDesktopOf(QWidget* window);

}  // namespace tandro
