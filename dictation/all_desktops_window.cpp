/*
 * Reads and writes the _NET_WM_DESKTOP property through Xlib, on the display connection that Qt
 * already holds. Both functions first ask for that display and do nothing further when it is null,
 * as it is without a QGuiApplication or on a platform other than X11. Calling `winId` creates the
 * native window if there is none yet.
 */
#include "dictation/all_desktops_window.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

// Xlib last: its macros (None, Bool, ...) clash with Qt's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tandro {

namespace {

Display* x11Display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

}  // namespace

void showOnAllDesktops(QWidget* window) {
    Display* display = x11Display();
    if (!display || !window) return;
    const auto id = static_cast<Window>(window->winId());
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    // Xlib takes format 32 data as an array of C longs, even where a long has 64 bits, so a 32-bit
    // variable would be read past its end.
    const unsigned long all = 0xFFFFFFFFul;
    XChangeProperty(display, id, desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&all), 1);
    XFlush(display);
}

long storedDesktopOf(QWidget* window) {
    Display* display = x11Display();
    if (!display || !window) return -1;
    const auto id = static_cast<Window>(window->winId());
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long result = -1;
    if (XGetWindowProperty(display, id, desktop, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1 && format == 32) {
        // The mask keeps "all desktops" at 4294967295 where a long has 64 bits, apart from the -1
        // for "unset".
        result = static_cast<long>(*reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul);
    }
    if (data) XFree(data);
    return result;
}

}  // namespace tandro
