#include "platform/audio_recording/clock_follower.h"

#include <algorithm>
#include <cmath>

namespace tandro {

namespace {

// Seconds over which the difference between the count and the capture times is averaged:
// the stamps wander by milliseconds from piece to piece.
constexpr double kSmoothing = 2.0;
// The ratio's lean on that difference, per second of it: a crystal 300 ppm off leaves the
// output 3 ms off its capture times, and a difference is taken up within about kCorrection⁻¹ s.
constexpr double kCorrection = 0.1;

}  // namespace

float ClockFollower::interpolated(double position) const {
    const auto last = std::ptrdiff_t(held_.size()) - 1;
    const auto at = std::ptrdiff_t(std::floor(position));
    const auto sample = [&](std::ptrdiff_t i) { return held_[std::size_t(std::clamp<std::ptrdiff_t>(i, 0, last))]; };
    const float t = float(position - double(at));
    const float p0 = sample(at - 1), p1 = sample(at), p2 = sample(at + 1), p3 = sample(at + 2);
    // Catmull-Rom: a ratio of exactly 1 gives the input back.
    return p1 + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
}

void ClockFollower::follow(const float* samples, std::size_t count, double endsAt, std::vector<float>& out) {
    if (count == 0) return;
    held_.insert(held_.end(), samples, samples + count);
    // Where the output would end once all that is held came out at the ratio now, against the
    // capture time of that end.
    const double pending = (double(held_.size()) - position_) * ratio_;
    const double error = endsAt - (startsAt_ + (double(produced_) + pending) / rate_);
    if (!measured_) {
        smoothedError_ = error;
        measured_ = true;
    } else {
        const double weight = std::min(1.0, double(count) / rate_ / kSmoothing);
        smoothedError_ += weight * (error - smoothedError_);
    }
    ratio_ = 1.0 + std::clamp(kCorrection * smoothedError_, -kMaxStretch, kMaxStretch);

    const double step = 1.0 / ratio_;
    const std::size_t at = out.size();
    // Two samples past the read position are needed for the interpolation, none on a sample
    // (a ratio of 1 holds nothing back).
    const auto ready = [this] {
        const double at = std::floor(position_);
        return at + 2.0 < double(held_.size()) || (at == position_ && at < double(held_.size()));
    };
    while (ready()) {
        out.push_back(interpolated(position_));
        position_ += step;
    }
    produced_ += std::int64_t(out.size() - at);
    // Keep the sample before the read position on.
    const auto used = std::size_t(std::max(0.0, std::floor(position_) - 1.0));
    held_.erase(held_.begin(), held_.begin() + std::ptrdiff_t(used));
    position_ -= double(used);
}

void ClockFollower::finish(std::vector<float>& out) {
    const std::size_t at = out.size();
    while (position_ < double(held_.size())) {
        out.push_back(interpolated(position_));
        position_ += 1.0 / ratio_;
    }
    produced_ += std::int64_t(out.size() - at);
    held_.clear();
    position_ = 0.0;
}

}  // namespace tandro
