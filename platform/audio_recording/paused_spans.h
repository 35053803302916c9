#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tandro {

// The stretches of capture time a recording leaves out: each pause, from the
// capture time it began to the one it ended, the last one open while the
// recording is paused. Times are seconds on the steady clock the capture
// sources stamp their pieces on (see AudioCaptureSource::Sink), so a pause
// cuts the sound of the moments it lasted, whenever that sound arrives: a
// source that hands its sound on late (a mixer waiting for a held-up
// microphone) is cut at the same place as one that hands it on at once.
// Not thread-safe.
class PausedSpans {
public:
    struct Span {
        double from = 0.0;
        double to = 0.0;  // infinity while the pause lasts
    };

    // A pause begins at `at` (not before the last one ended); nothing while paused.
    void pause(double at);
    // The open pause ends at `at` (not before it began); nothing when not paused.
    void resume(double at);
    bool paused() const { return !spans_.empty() && spans_.back().to == kOpen; }
    const std::vector<Span>& spans() const { return spans_; }

    // Seconds from `from` to `to` that lie in no pause: the meeting's time between them.
    double keptBetween(double from, double to) const;

    // For `count` samples at `rate`, the first captured at `capturedAt`: calls `keep(first, length)`
    // for each run of them, in order, whose capture times lie in no pause.
    template <typename Keep>
    void forEachKept(double capturedAt, std::size_t count, double rate, Keep&& keep) const {
        std::size_t next = 0;  // the first sample not yet kept or left out
        for (const Span& span : spans_) {
            if (next == count) return;
            const std::size_t begins = firstFrom(span.from, capturedAt, count, rate);
            const std::size_t ends = span.to == kOpen ? count : firstFrom(span.to, capturedAt, count, rate);
            if (ends <= next) continue;  // over before these samples
            if (begins > next) keep(next, begins - next);
            next = std::max(next, ends);
        }
        if (next < count) keep(next, count - next);
    }

private:
    static constexpr double kOpen = 1e300;
    // The first of `count` samples at `rate` captured at or after `at`, the first of them captured at `start`.
    static std::size_t firstFrom(double at, double start, std::size_t count, double rate);

    std::vector<Span> spans_;  // in time order, none overlapping
};

}  // namespace tandro
