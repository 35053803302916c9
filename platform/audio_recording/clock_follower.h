#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tandro {

// Keeps a stream's sample count on the clock of its capture times.
//
// A device's samples come at its crystal's rate, which is off the nominal one
// by tens or hundreds of parts per million; counted at the nominal rate, the
// stream's time drifts from the steady clock its pieces are stamped on (a
// second or more an hour). The follower resamples the stream by a ratio near 1
// (cubic interpolation; at most kMaxStretch off) so that the time its output
// samples are counted to keeps to the capture time given with each piece. The
// ratio follows the smoothed difference between the two, so a stamp's
// unevenness moves it little and a crystal's offset is taken up within seconds.
// Not thread-safe.
class ClockFollower {
public:
    // Most the output is stretched or squeezed against the input (0.2 %: far above a crystal's
    // error, a pitch change far below what an ear hears).
    static constexpr double kMaxStretch = 0.002;

    // `rate` samples a second; the output's first sample is the moment `startsAt`.
    ClockFollower(double rate, double startsAt) : rate_(rate), startsAt_(startsAt) {}

    // Takes `count` samples, the moment just after the last of them being `endsAt`, and
    // appends the output they give now to `out` (a few are held for the interpolation).
    void follow(const float* samples, std::size_t count, double endsAt, std::vector<float>& out);
    // Appends the samples held back; the stream ends.
    void finish(std::vector<float>& out);

    // Output samples per input sample now.
    double ratio() const { return ratio_; }
    std::int64_t produced() const { return produced_; }

private:
    float interpolated(double position) const;

    double rate_;
    double startsAt_;
    std::vector<float> held_;      // input samples from the one before the read position on
    double position_ = 0.0;        // the read position in held_
    std::int64_t produced_ = 0;
    double ratio_ = 1.0;
    double smoothedError_ = 0.0;   // seconds the output's count lags the capture times
    bool measured_ = false;
};

}  // namespace tandro
