#pragma once

#include "dictation/main_scheduler.h"

#include <chrono>
#include <functional>

namespace tandro {

// After the user was asked for accessibility access: checks the trust every
// 0.5 s, at most 20 times (about 10 s), and reports the first check that finds
// it granted. Not tied to the asking view: `onGranted` must itself cope with a
// view that is gone.
class AccessibilityTrustPoll {
public:
    static constexpr int kMaxChecks = 20;
    static constexpr std::chrono::milliseconds kInterval{500};

    AccessibilityTrustPoll() = delete;

    static void start(MainScheduler& scheduler, std::function<bool()> isTrusted, std::function<void()> onGranted);
};

}  // namespace tandro
