/*
 * Polls a trust check through delayed callbacks that each schedule the next. The pending callback
 * shares ownership of the state, which is released once polling ends.
 */
#include "settings/accessibility_trust_poll.h"

#include <memory>

namespace tandro {

namespace {

struct PollState {
    MainScheduler* scheduler;
    std::function<bool()> isTrusted;
    std::function<void()> onGranted;
    int checks = 0;
};

// The first check comes one interval after the start, not at once. The scheduler is held by plain
// pointer and must outlive the polling.
void scheduleCheck(std::shared_ptr<PollState> state) {
    MainScheduler* scheduler = state->scheduler;
    scheduler->after(AccessibilityTrustPoll::kInterval, [state] {
        ++state->checks;
        if (state->isTrusted()) {
            state->onGranted();
            return;
        }
        if (state->checks < AccessibilityTrustPoll::kMaxChecks) scheduleCheck(state);
    });
}

}  // namespace

void AccessibilityTrustPoll::start(MainScheduler& scheduler, std::function<bool()> isTrusted,
                                   std::function<void()> onGranted) {
    scheduleCheck(std::make_shared<PollState>(PollState{&scheduler, std::move(isTrusted), std::move(onGranted)}));
}

}  // namespace tandro
