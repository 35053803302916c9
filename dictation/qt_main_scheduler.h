#pragma once

#include "dictation/main_scheduler.h"

namespace tandro {

// MainScheduler on the Qt event loop of the main thread (single-shot timers) and
// the steady clock.
class QtMainScheduler : public MainScheduler {
public:
    static QtMainScheduler& shared();

    Clock::time_point now() const override;
    std::shared_ptr<ScheduledWork> after(std::chrono::milliseconds delay, std::function<void()> work) override;
};

}  // namespace tandro
