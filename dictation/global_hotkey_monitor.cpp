/*
 * Turns key reports from up to three sources into double tap, hold start and hold end callbacks.
 * The sources' handlers feed handleFnChange, which drops repeated states and runs two timers: one
 * turns a long press into a hold, the other asks the source of the press whether the key is still
 * down. Handlers and timer callbacks test a shared alive flag before they touch the monitor.
 */
#include "dictation/global_hotkey_monitor.h"

#include "platform/console/console_log.h"

namespace tandro {

GlobalHotkeyMonitor::GlobalHotkeyMonitor(Sources sources, MainScheduler& scheduler)
    : sources_(std::move(sources)), scheduler_(scheduler) {}

// Handlers and timer callbacks hold a weak pointer to this flag, so one that runs late returns
// without using members.
GlobalHotkeyMonitor::~GlobalHotkeyMonitor() {
    *alive_ = false;
    cancelHoldTimer();
    cancelReleaseCheck();
}

FnKeyHandlers GlobalHotkeyMonitor::handlers(FnKeySource* source) {
    std::weak_ptr<bool> alive = alive_;
    FnKeyHandlers result;
    result.fnChanged = [this, alive, source](bool down) {
        auto lock = alive.lock();
        if (!lock || !*lock) return;
        // Must come before handleFnChange sets fnIsDown_: a second source repeating the same press
        // then does not replace the first.
        if (down && !fnIsDown_) pressSource_ = source;
        handleFnChange(down);
    };
    result.otherKeyPressed = [this, alive] {
        if (auto lock = alive.lock(); lock && *lock) handleOtherKeyPress();
    };
    result.escapePressed = [this, alive] {
        if (auto lock = alive.lock(); lock && *lock && onEscape) onEscape();
    };
    return result;
}

void GlobalHotkeyMonitor::setTriggerKey(TriggerKey key) {
    triggerKey_ = key;
    cancelHoldTimer();
    cancelReleaseCheck();
    // The old key's release may not arrive once the sources watch another key, so the state goes
    // back to "up" here. A hold under way ends without onHoldEnd.
    firstPressTime_.reset();
    fnIsDown_ = false;
    inHoldMode_ = false;
    pressSource_ = nullptr;
    for (FnKeySource* source : {sources_.eventTap.get(), sources_.globalMonitor.get(), sources_.localMonitor.get()}) {
        if (source) source->setTriggerKey(key);
    }
}

void GlobalHotkeyMonitor::installEventTap() {
    if (!sources_.eventTap) return;
    if (sources_.eventTap->isActive()) return;
    removeEventTap();
    sources_.eventTap->install(handlers(sources_.eventTap.get()));
}

void GlobalHotkeyMonitor::removeEventTap() {
    if (sources_.eventTap) sources_.eventTap->remove();
}

bool GlobalHotkeyMonitor::cgTapActive() const {
    return sources_.eventTap && sources_.eventTap->isActive();
}

void GlobalHotkeyMonitor::installGlobalMonitor() {
    if (globalInstalled_ || !sources_.globalMonitor) return;
    // Keeps what install returned, so a later call tries again after a failure.
    globalInstalled_ = sources_.globalMonitor->install(handlers(sources_.globalMonitor.get()));
    nsGlobalActive_ = globalInstalled_;
}

void GlobalHotkeyMonitor::installLocalMonitor() {
    if (localInstalled_ || !sources_.localMonitor) return;
    localInstalled_ = sources_.localMonitor->install(handlers(sources_.localMonitor.get()));
}

void GlobalHotkeyMonitor::cancelHoldTimer() {
    if (holdTimer_) holdTimer_->cancel();
    holdTimer_.reset();
}

void GlobalHotkeyMonitor::armReleaseCheck() {
    cancelReleaseCheck();
    std::weak_ptr<bool> alive = alive_;
    releaseCheck_ = scheduler_.after(releaseCheckInterval, [this, alive] {
        auto lock = alive.lock();
        if (!lock || !*lock) return;
        releaseCheck_.reset();
        checkRelease();
    });
}

void GlobalHotkeyMonitor::cancelReleaseCheck() {
    if (releaseCheck_) releaseCheck_->cancel();
    releaseCheck_.reset();
}

void GlobalHotkeyMonitor::checkRelease() {
    if (!fnIsDown_) return;
    // Only the source that reported the press knows which key it was (a device's key code, the
    // keycode of a raw X event): another source would answer about a key of its own choosing,
    // one that may never have been pressed.
    const std::optional<bool> down = pressSource_ ? pressSource_->triggerKeyDown() : std::nullopt;
    // The source cannot tell: nothing to check against, the reports stay the only word.
    if (!down) return;
    if (*down) {
        // The timer fires once, so it is armed anew while the key stays down.
        armReleaseCheck();
        return;
    }
    consoleLog("Dictation", "the trigger key is up but its release was never reported: taken as released");
    // Takes the path of a reported release, so a hold still gets its onHoldEnd; a real release
    // arriving later is ignored as a repeat.
    handleFnChange(false);
}

void GlobalHotkeyMonitor::handleFnChange(bool down) {
    if (down == fnIsDown_) return;
    if (down) {
        armReleaseCheck();
        cancelHoldTimer();
        const auto now = scheduler_.now();
        // Measured from press to press, with a strict limit: presses at 0 and 300 ms make a double
        // tap, presses at 0 and 500 ms do not. Clearing the time makes a third quick press start a
        // new count, and returning early means the second press never becomes a hold.
        if (firstPressTime_ && now - *firstPressTime_ < holdThreshold) {
            firstPressTime_.reset();
            fnIsDown_ = true;
            if (onDoubleTap) onDoubleTap();
            return;
        }
        firstPressTime_ = now;
        std::weak_ptr<bool> alive = alive_;
        holdTimer_ = scheduler_.after(holdThreshold, [this, alive] {
            auto lock = alive.lock();
            if (!lock || !*lock) return;
            holdTimer_.reset();
            if (!fnIsDown_) return;
            inHoldMode_ = true;
            firstPressTime_.reset();
            if (onHoldStart) onHoldStart();
        });
        fnIsDown_ = true;
        return;
    }
    cancelHoldTimer();
    cancelReleaseCheck();
    fnIsDown_ = false;
    pressSource_ = nullptr;
    // After a short tap firstPressTime_ stays set, because the next press needs it to recognise a
    // double tap.
    if (inHoldMode_) {
        inHoldMode_ = false;
        firstPressTime_.reset();
        if (onHoldEnd) onHoldEnd();
    }
}

void GlobalHotkeyMonitor::handleOtherKeyPress() {
    // Once a hold has begun, other keys no longer call it off.
    if (!fnIsDown_ || inHoldMode_) return;
    // fn is a modifier of this key: neither a hold nor a double tap.
    cancelHoldTimer();
    firstPressTime_.reset();
}

}  // namespace tandro
