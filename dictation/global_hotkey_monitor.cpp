#include "dictation/global_hotkey_monitor.h"

#include "platform/console/console_log.h"

namespace tandro {

GlobalHotkeyMonitor::GlobalHotkeyMonitor(Sources sources, MainScheduler& scheduler)
    : sources_(std::move(sources)), scheduler_(scheduler) {}

GlobalHotkeyMonitor::~GlobalHotkeyMonitor() {
    *alive_ = false;
    cancelHoldTimer();
    cancelReleaseCheck();
}

FnKeyHandlers GlobalHotkeyMonitor::handlers() {
    std::weak_ptr<bool> alive = alive_;
    FnKeyHandlers result;
    result.fnChanged = [this, alive](bool down) {
        if (auto lock = alive.lock(); lock && *lock) handleFnChange(down);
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
    firstPressTime_.reset();
    fnIsDown_ = false;
    inHoldMode_ = false;
    for (FnKeySource* source : {sources_.eventTap.get(), sources_.globalMonitor.get(), sources_.localMonitor.get()}) {
        if (source) source->setTriggerKey(key);
    }
}

void GlobalHotkeyMonitor::installEventTap() {
    if (!sources_.eventTap) return;
    if (sources_.eventTap->isActive()) return;
    removeEventTap();
    sources_.eventTap->install(handlers());
}

void GlobalHotkeyMonitor::removeEventTap() {
    if (sources_.eventTap) sources_.eventTap->remove();
}

bool GlobalHotkeyMonitor::cgTapActive() const {
    return sources_.eventTap && sources_.eventTap->isActive();
}

void GlobalHotkeyMonitor::installGlobalMonitor() {
    if (globalInstalled_ || !sources_.globalMonitor) return;
    globalInstalled_ = sources_.globalMonitor->install(handlers());
    nsGlobalActive_ = globalInstalled_;
}

void GlobalHotkeyMonitor::installLocalMonitor() {
    if (localInstalled_ || !sources_.localMonitor) return;
    localInstalled_ = sources_.localMonitor->install(handlers());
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
    bool anyAnswer = false;
    bool down = false;
    for (FnKeySource* source : {sources_.eventTap.get(), sources_.globalMonitor.get(), sources_.localMonitor.get()}) {
        if (!source) continue;
        if (const std::optional<bool> state = source->triggerKeyDown()) {
            anyAnswer = true;
            down = down || *state;
        }
    }
    // No source can tell: nothing to check against, the reports stay the only word.
    if (!anyAnswer) return;
    if (down) {
        armReleaseCheck();
        return;
    }
    consoleLog("Dictation", "the trigger key is up but its release was never reported: taken as released");
    handleFnChange(false);
}

void GlobalHotkeyMonitor::handleFnChange(bool down) {
    if (down == fnIsDown_) return;
    if (down) {
        armReleaseCheck();
        cancelHoldTimer();
        const auto now = scheduler_.now();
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
    if (inHoldMode_) {
        inHoldMode_ = false;
        firstPressTime_.reset();
        if (onHoldEnd) onHoldEnd();
    }
}

void GlobalHotkeyMonitor::handleOtherKeyPress() {
    if (!fnIsDown_ || inHoldMode_) return;
    // fn is a modifier of this key: neither a hold nor a double tap.
    cancelHoldTimer();
    firstPressTime_.reset();
}

}  // namespace tandro
