/*
 * Compares the clock's frame count with the frames accounted for, and counts a jump between reads
 * as loss.
 */
#include "platform/audio_recording/lost_frame_counter.h"

#include <algorithm>
#include <cmath>

namespace tandro {

std::int64_t LostFrameCounter::afterRead(unsigned long frames, double streamTime, long waiting, bool mayHaveLost) {
    taken_ += std::int64_t(frames);
    if (streamTime <= 0.0 || waiting < 0) return 0;
    const double shortfall = streamTime * rate_ - double(taken_ + waiting);
    if (!settled_) {
        settled_ = true;
        shortfall_ = shortfall;
        return 0;
    }
    std::int64_t lost = 0;
    // If the shortfall was 100 and is now 580, 480 frames are lost; counting them as taken brings
    // it back to 100.
    if (mayHaveLost) lost = std::max<std::int64_t>(0, std::llround(shortfall - shortfall_));
    taken_ += lost;
    shortfall_ = shortfall - double(lost);
    return lost;
}

}  // namespace tandro
