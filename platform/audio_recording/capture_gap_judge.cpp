#include "platform/audio_recording/capture_gap_judge.h"

#include "platform/audio_recording/usual_lateness.h"

#include <algorithm>
#include <cmath>

namespace tandro {

std::int64_t CaptureGapJudge::take(const float* samples, std::size_t count, double now,
                                   const std::function<long()>& waiting, std::vector<float>& ready) {
    ready.clear();
    taken_ += std::int64_t(count);
    const double lateness = now * rate_ - double(taken_);
    if (!paceSet_) {
        paceSet_ = true;
        pace_ = lateness;
    } else {
        // It rises with the reads only, so a long pause between two reads does not move it.
        pace_ = followedPace(pace_, lateness, now - lastNow_, rate_);
    }
    lastNow_ = now;

    double behind = lateness - pace_;
    const double limit = kBehind * rate_;
    // Less than a read's worth left ready (or not known): the reader has reached what the input
    // delivers now. A device delivering in periods longer than a read leaves that much ready
    // after some reads even then, but not after all of them.
    bool caughtUp = true;
    if (behind > limit && waiting) {
        // Frames ready to be read have come; only the rest may be missing.
        const long readyNow = waiting();
        if (readyNow > 0) behind -= double(readyNow);
        caughtUp = readyNow < long(count);
    }

    if (!behind_) {
        if (behind <= limit) {
            ready.assign(samples, samples + count);
            return 0;
        }
        behind_ = true;
        least_ = mark_ = behind;
        markedAt_ = now;
        caughtUpAt_ = caughtUp ? now : now - kSettle;
        held_.assign(samples, samples + count);
        return 0;
    }

    held_.insert(held_.end(), samples, samples + count);
    if (behind <= limit) {
        // What was missing arrived: it was held up, not lost.
        release(ready);
        return 0;
    }
    least_ = std::min(least_, behind);
    if (behind < mark_ - kProgress * rate_) {
        mark_ = behind;
        markedAt_ = now;
    }
    if (caughtUp) caughtUpAt_ = now;
    // While a read's worth keeps waiting after every read, the reader is what is slow (the sound
    // server may hold more than the count shows), however slowly it catches up: nothing is
    // judged lost before it has lately read what the input delivers now.
    const bool settled = now - markedAt_ >= kSettle && now - caughtUpAt_ < kSettle;
    if (!settled && double(held_.size()) < kMostHeld * rate_) return 0;
    // Keeping its pace but no longer catching up: what it stayed behind at least never came.
    const auto lost = std::max<std::int64_t>(0, std::int64_t(std::floor(least_)));
    taken_ += lost;
    release(ready);
    return lost;
}

void CaptureGapJudge::release(std::vector<float>& ready) {
    behind_ = false;
    ready.swap(held_);
    held_.clear();
}

}  // namespace tandro
