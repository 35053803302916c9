#pragma once

#include "dictation/main_scheduler.h"
#include "platform/key_events/fn_key_source.h"

#include <functional>
#include <memory>
#include <optional>

namespace tandro {

// Watches the fn key everywhere and reports three gestures: a double tap, the
// start of a hold and the end of a hold. Three sources feed one state machine,
// handleFnChange, which ignores a report that repeats the current fn state, so a
// change seen by several sources is acted on once. Everything runs on the main
// thread; time comes from the injected scheduler.
class GlobalHotkeyMonitor {
public:
    // Both the double-tap window and the hold delay.
    static constexpr std::chrono::milliseconds holdThreshold{500};
    // While fn is down, how often the source that reported the press is asked whether its key
    // really still is: a release that no source reported (swallowed by another client's grab, a
    // source that went away) would otherwise leave dictation listening and make the next press
    // look like a repeat.
    static constexpr std::chrono::milliseconds releaseCheckInterval{750};

    struct Sources {
        // The device-level tap (works only when the input devices can be read).
        std::unique_ptr<FnKeySource> eventTap;
        // Key events addressed to other applications.
        std::unique_ptr<FnKeySource> globalMonitor;
        // Key events addressed to this application.
        std::unique_ptr<FnKeySource> localMonitor;
    };

    GlobalHotkeyMonitor(Sources sources, MainScheduler& scheduler);
    ~GlobalHotkeyMonitor();
    GlobalHotkeyMonitor(const GlobalHotkeyMonitor&) = delete;
    GlobalHotkeyMonitor& operator=(const GlobalHotkeyMonitor&) = delete;

    std::function<void()> onDoubleTap;
    std::function<void()> onHoldStart;
    std::function<void()> onHoldEnd;
    // Escape went down on any source.
    std::function<void()> onEscape;

    // Makes the tap anew unless one is working (a tap whose devices went away
    // counts as not working).
    void installEventTap();
    // Add the monitors when none is installed yet.
    void installGlobalMonitor();
    void installLocalMonitor();
    void removeEventTap();

    // The key every source reports as fn from now on; a hold or double tap under way is dropped.
    // A tap that cannot read a device of the new key is made anew when one appears (see
    // installEventTap).
    void setTriggerKey(TriggerKey key);
    TriggerKey triggerKey() const { return triggerKey_; }

    // The state machine: the new fn state, true when down.
    void handleFnChange(bool down);
    // Another key of the user's went down, at whatever moment. While fn is down this makes fn a
    // modifier: a pending hold and a pending double tap are called off. Keys this process posts
    // itself (a paste's) are told apart by the sources and never reported.
    void handleOtherKeyPress();

    // Whether the tap is working now, asked of the tap itself so a tap that the
    // system stopped is not reported as active.
    bool cgTapActive() const;
    bool nsGlobalActive() const { return nsGlobalActive_; }
    // Whether the desktop-wide monitor is delivering now, asked of the monitor itself.
    bool globalMonitorActive() const { return sources_.globalMonitor && sources_.globalMonitor->isActive(); }
    bool localMonitorActive() const { return localInstalled_; }
    // Whether the trigger key must be kept from other applications but another program holds it,
    // so it reaches that program as well when pressed.
    bool triggerKeyTaken() const { return sources_.globalMonitor && sources_.globalMonitor->triggerKeyTaken(); }

    bool fnIsDown() const { return fnIsDown_; }
    bool inHoldMode() const { return inHoldMode_; }

private:
    // The handlers given to `source`; a press it reports first makes it the one asked about it.
    FnKeyHandlers handlers(FnKeySource* source);
    void cancelHoldTimer();
    void armReleaseCheck();
    void cancelReleaseCheck();
    void checkRelease();

    Sources sources_;
    MainScheduler& scheduler_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    TriggerKey triggerKey_ = TriggerKey::fn;
    bool nsGlobalActive_ = false;
    bool globalInstalled_ = false;
    bool localInstalled_ = false;
    bool fnIsDown_ = false;
    bool inHoldMode_ = false;
    std::optional<MainScheduler::Clock::time_point> firstPressTime_;
    std::shared_ptr<ScheduledWork> holdTimer_;
    std::shared_ptr<ScheduledWork> releaseCheck_;
    // The source whose report made fn down: the one that knows which key was pressed.
    FnKeySource* pressSource_ = nullptr;
};

}  // namespace tandro
