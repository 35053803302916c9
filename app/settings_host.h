#pragma once

#include "settings/settings_environment.h"

#include <QList>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

class QAction;
class QDialog;
class QWidget;

namespace tandro {

// The two windows that hold the settings (720 x 520): the sheet over the main
// window, opened from the sidebar's gear, and the settings window of the
// application menu. Both carry the application's actions, so Ctrl+Q quits
// while either is in front, and both open within the screen's free area.
class SettingsHost {
public:
    SettingsHost() = delete;

    // Room kept for the window manager's title bar above a window's content.
    static constexpr int kTitleBarAllowance = 32;

    // Opens the sheet over `parent` (window-modal), carrying `actions` (the
    // main window's menu actions); it deletes itself when closed.
    static QDialog* openSheet(QWidget* parent, const SettingsEnvironment& environment, const QList<QAction*>& actions);
    // A top-level settings window whose Ctrl+Q runs `quit`; not yet shown, and
    // deleted when closed.
    static QWidget* makeWindow(const SettingsEnvironment& environment, std::function<void()> quit);
    // Puts `window` where `placedFrame` says, on the screen of `over` (or of
    // the window, or the primary screen).
    static void place(QWidget* window, const QWidget* over);

    // Where a window whose content is `size` goes: centred over `over` (or in
    // `available`), then moved wholly into `available`, title bar included. The
    // result is the content's frame.
    static QRect placedFrame(QSize size, const std::optional<QRect>& over, const QRect& available);
};

}  // namespace tandro
