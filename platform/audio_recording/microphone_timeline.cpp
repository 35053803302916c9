#include "platform/audio_recording/microphone_timeline.h"

#include <algorithm>
#include <cmath>

namespace tandro {

void MicrophoneTimeline::begin(double at) {
    if (started_) return;
    started_ = true;
    end_ = at;
}

MicrophoneTimeline::Placement MicrophoneTimeline::place(double capturedAt, std::size_t count) {
    Placement placement;
    const double length = double(count) / rate_;
    if (!started_) {
        started_ = true;
        end_ = capturedAt + length;
        return placement;
    }
    const double jump = capturedAt - end_;
    if (jump > kInOrder) {
        placement.gap = std::int64_t(std::llround(jump * rate_));
        lost_ += placement.gap;
        gapSoFar_ += placement.gap;
    } else if (jump < -kInOrder && owed_ > 0) {
        // Samples of time already filled with silence: they came too late to go in.
        const auto late = std::int64_t(std::llround(-jump * rate_));
        placement.skip = std::size_t(std::min({owed_, std::int64_t(count), late}));
        owed_ -= std::int64_t(placement.skip);
        dropped_ += std::int64_t(placement.skip);
        if (placement.skip == count) return placement;
    }
    // In order from here (a small step of the stamps, either way, is taken up: the
    // timeline follows the stamps, the recording the samples).
    end_ = capturedAt + length;
    owed_ = 0;
    endGap();
    return placement;
}

std::int64_t MicrophoneTimeline::stallFill(double otherEnd) {
    if (!started_) return 0;
    const double behind = otherEnd - end_ - maxBehind_;
    if (behind <= 0.0) return 0;
    const auto count = static_cast<std::int64_t>(std::ceil(behind * rate_));
    if (!stalled_) ++stalls_;
    stalled_ = true;
    fill(count);
    return count;
}

void MicrophoneTimeline::fill(std::int64_t count) {
    if (count <= 0) return;
    filled_ += count;
    owed_ += count;
    gapSoFar_ += count;
    end_ += double(count) / rate_;
}

void MicrophoneTimeline::endGap() {
    stalled_ = false;
    if (gapSoFar_ == 0) return;
    ++gaps_;
    lastGap_ = gapSoFar_;
    gapSoFar_ = 0;
}

}  // namespace tandro
