/*
 * Anchors sample positions to the steady clock through one running lateness, updated by each
 * arrival and added back when a position is timed.
 */
#include "platform/audio_recording/capture_clock.h"

#include "platform/audio_recording/usual_lateness.h"

#include <algorithm>

namespace tandro {

void CaptureClock::arrived(std::int64_t count, double now) {
    end_ += count;
    const double lateness = now - double(end_) / rate_;
    if (!paceSet_) {
        pace_ = lateness;
    } else if (lateness - pace_ > kCatchingUp) {
        pace_ = std::min(pace_, lateness);
    } else {
        pace_ = followedPace(pace_, lateness, now - lastNow_);
    }
    paceSet_ = true;
    lastNow_ = now;
}

double CaptureClock::timeOf(std::int64_t index, double latency) const {
    // At 48000 Hz, index 96000 with pace 5.0 and latency 0.02 gives 6.98.
    return double(index) / rate_ + pace_ - latency;
}

}  // namespace tandro
