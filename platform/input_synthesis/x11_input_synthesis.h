#pragma once

#include "platform/input_synthesis/held_keys.h"
#include "platform/input_synthesis/input_synthesis.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tandro {

class X11KeyActions;

// InputSynthesis on X11: the frontmost application from the window manager's
// _NET_ACTIVE_WINDOW and _NET_WM_PID (EWMH), activation by a _NET_ACTIVE_WINDOW
// request, and the paste shortcut as XTest key events, announced through OwnKeystrokes before
// they go out so that this process's key monitors know them for its own. The focus changes of
// watched windows come as FocusIn events of its own connection, and the user's keys are held back
// by a keyboard grab of that connection. Without a display every call answers none or false.
// Thread-safe: the focused element is looked up on a thread of its own, which asks for the
// frontmost application.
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
    // client holds the keyboard. The keys typed meanwhile are held and go to the focused window
    // once it ends, as releaseUserKeys gives them. False while this object holds the user's keys
    // itself.
    bool keyboardGrabbedByAnotherClient() override;
    void watchFocus(unsigned long window) override;
    void unwatchFocus(unsigned long window) override;
    std::vector<unsigned long> focusEntered() override;
    // Whether the window still exists and is on the screen, or is one a window manager can show
    // (minimised, on another desktop).
    bool mayBecomeActive(const RunningApplication& app) override;
    // Grabs the keyboard: the user's keys come to this connection instead of the focused window.
    // The paste keystroke goes out between the grab's end and its renewal, in one batch of
    // requests that the server takes in order, delivering XTest's keys as it takes each request:
    // they reach the focused window, and the user's keys before and after them the grab.
    bool holdUserKeys() override;
    // Ends the grab at once and posts the keys held as HeldKeys replays them, announced as this
    // process's own (its key monitors heard them when they were typed).
    int releaseUserKeys(bool deliver) override;
    // The held keys go out as releaseUserKeys posts them, and the grab is taken again, all while
    // no other client's request is taken: the focus cannot move into `window` meanwhile.
    bool passHeldKeys(unsigned long window) override;
    // Releases on the XTest device every key this object pressed again for the user, whether or not
    // their keyboard still holds it. Also when the object goes.
    void releaseOwedKeys() override;

    // The window named active by the window manager, else the window that has
    // the input focus (a desktop without window manager); 0 when none.
    unsigned long activeWindow();

    // Holds the paste keys back this long after postPasteKeystroke has announced them, as a busy
    // machine does before the server handles them (tests); 0, the default, sends them at once.
    // The focus lent to a target for its paste is given back when this returns, so a delayed
    // paste lands in whichever window is active when its keys go out.
    void setKeystrokeDelay(std::chrono::milliseconds delay) { keystrokeDelay_ = delay; }
    // Runs `hook` while keyboardGrabbedByAnotherClient's grab holds the keyboard, once the server
    // has granted it (tests: the user types inside it).
    void setWhileKeyboardChecked(std::function<void()> hook) { whileKeyboardChecked_ = std::move(hook); }

    // How often keys owed to another keyboard are looked at while some are.
    static constexpr std::chrono::milliseconds owedKeysPoll{50};

private:
    void* display();  // Display*, opened on first use
    // Reads every event the server has sent this connection up to now: focus changes of watched
    // windows and, while holding, the user's keys.
    void readEvents();
    // Posts `keys` through XTest (no round trip).
    void post(const std::vector<PostedKey>& keys);
    // Announces and posts a replay of held keys: its lifts while the keys are still held (when
    // `grabbed`, the grab ends after them), then its keys.
    void postReplay(const HeldKeys::Replay& replay, bool grabbed);
    // The replay of the held keys on the keyboard as the server holds it now; `xtestHeld` gets the
    // keys the XTest device holds before it.
    HeldKeys::Replay takeHeld(std::set<int>& xtestHeld);
    // Once a replay has gone out: owes the keys it pressed again for the user, and reads what came
    // to the hold meanwhile, less the lifts' own releases.
    void replayed(const HeldKeys::Replay& replay, const std::set<int>& xtestHeld);
    // Notes the keys this process pressed for keys the user holds on another keyboard: the XTest
    // device holds them until released, which happens once that keyboard no longer does.
    void owe(const std::set<int>& pressed, const std::set<int>& xtestHeldBefore);
    // Releases the owed keys that no other keyboard holds any more; looks again later while some
    // are left.
    void settleOwedKeys();
    // Whether the input focus is in `window` or a window inside it, or keys would go to the window
    // under the pointer; or the window manager names `window` active.
    bool focusWithin(unsigned long window);

    std::recursive_mutex mutex_;

    std::string displayName_;
    void* display_ = nullptr;
    bool opened_ = false;
    std::chrono::milliseconds keystrokeDelay_{0};
    std::set<unsigned long> watched_;
    std::vector<unsigned long> entered_;
    // The user's keys are being held; the grab is active (it ends for the paste keys alone).
    bool holding_ = false;
    bool grabbed_ = false;
    HeldKeys held_;
    // The keymap's actions, read at the first key held, until the keys are released.
    std::unique_ptr<X11KeyActions> keyActions_;
    std::function<void()> whileKeyboardChecked_;
    // Keys the XTest device holds because this process pressed them again for the user (a key
    // lifted and pressed again, a modifier restored after the paste keystroke) while the user
    // holds them on another keyboard. Released on the XTest device once that keyboard lets go;
    // the server then drops the release, as the key is up.
    std::set<int> owed_;
    bool owedCheckScheduled_ = false;
    // Cleared when the object goes, so that keys held back are not sent through a closed display.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tandro
