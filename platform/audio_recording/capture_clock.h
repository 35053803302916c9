#pragma once

#include <cstdint>

namespace tandro {

// Turns a stream's sample positions into the times its samples were captured,
// in seconds on the steady clock that timed the stream's arrivals.
//
// Sample i of a stream is captured i / rate after its first, so one number
// places them all: the stream's usual lateness, how long after that sample
// time the samples are in hand. It is the least lateness seen lately, allowed
// to creep up slowly with the drift between the device's clock and the steady
// clock (see followedPace) while pieces come at about that lateness: a reader
// held up, or a burst of what the sound system held, is later than usual and
// so does not move it, while a device
// clock that runs fast or slow is followed. The stamps are the position's
// time at the nominal rate plus that lateness, less the input latency the
// device reports (the sound's way from the input to the buffer). Samples that
// never came and are kept as silence count as positions too (`skip`): the
// stream's later samples keep their times.
// Not thread-safe: used by the thread that reads the stream.
class CaptureClock {
public:
    // Later than its usual lateness by more than this, the stream is held up or catching up
    // in a burst: the usual lateness does not creep then (a burst of seconds would carry it
    // milliseconds off).
    static constexpr double kCatchingUp = 0.1;

    explicit CaptureClock(double rate) : rate_(rate) {}

    // `count` more samples were in hand when the steady clock said `now`.
    void arrived(std::int64_t count, double now);
    // `count` samples that never came are kept as silence in their place.
    void skip(std::int64_t count) { end_ += count; }
    // Samples counted so far (arrived and skipped).
    std::int64_t end() const { return end_; }
    // The capture time of sample `index`, `latency` seconds before it reached the buffer.
    // Before anything arrived there is nothing to anchor it: the position's time alone.
    double timeOf(std::int64_t index, double latency = 0.0) const;
    // The usual lateness now, in seconds.
    double lateness() const { return pace_; }

private:
    double rate_;
    std::int64_t end_ = 0;
    bool paceSet_ = false;
    double pace_ = 0.0;
    double lastNow_ = 0.0;
};

}  // namespace tandro
