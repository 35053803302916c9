/*
 * Picks a window's paste keystroke by looking up both parts of its WM_CLASS, lowercased, in a
 * fixed list of terminals. A match on either part gives Shift+Insert; anything else, unset names
 * included, gives Ctrl+V.
 */
#include "platform/input_synthesis/paste_shortcut.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace tandro {
namespace {

// Window classes of the common terminal emulators, lower case.
constexpr std::array<std::string_view, 40> kTerminalClasses{
    "xterm", "uxterm", "urxvt", "rxvt", "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal",
    "org.gnome.console", "kgx", "konsole", "org.kde.konsole", "yakuake", "xfce4-terminal", "alacritty",
    "kitty", "tilix", "com.gexperts.tilix", "terminator", "st", "st-256color", "foot", "footclient",
    "wezterm", "org.wezfurlong.wezterm", "guake", "tilda", "sakura", "lxterminal", "mate-terminal",
    "qterminal", "terminology", "cool-retro-term", "ghostty", "com.mitchellh.ghostty", "ptyxis",
    "org.gnome.ptyxis", "dev.warp.warp", "hyper", "tabby", "eterm"};

std::string lowercase(std::string text) {
    // Taking the byte as unsigned char keeps values above 127 from reaching std::tolower as
    // negatives, which is undefined.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

bool isTerminalWindowClass(const std::string& windowClass) {
    const std::string name = lowercase(windowClass);
    // Only whole names match: "XTerm" does, "xterm-256color" does not. The array's size must equal
    // its number of names, as a spare slot would be empty and match an unset class.
    return std::find(kTerminalClasses.begin(), kTerminalClasses.end(), name) != kTerminalClasses.end();
}

PasteShortcut pasteShortcutFor(const RunningApplication& app) {
    return isTerminalWindowClass(app.windowClass) || isTerminalWindowClass(app.windowInstance)
               ? PasteShortcut::shiftInsert
               : PasteShortcut::controlV;
}

}  // namespace tandro
