#pragma once

#include <cstdint>
#include <vector>

namespace tandro::test {

// A signal switched on and off in irregular segments (50 to 400 ms), the same
// for the same seed: its timing can be found again in a recording.
class GatePattern {
public:
    explicit GatePattern(unsigned seed, double seconds = 120.0, double rate = 48000.0);
    bool on(std::int64_t n) const;
    // 0 or 1 as `on` says, with raised-cosine ramps of `ramp` samples after each
    // flip, so the switching itself adds no clicks.
    float level(std::int64_t n, std::int64_t ramp = 480) const;
    // Whether n lies at least `margin` samples inside an "on" or "off" segment.
    bool steady(std::int64_t n, std::int64_t margin) const;

private:
    std::vector<std::int64_t> edges_;  // sample indexes where the gate flips, starting off
};

// Amplitude of the component at `frequency` in a Hann-windowed stretch of `length` samples from `first`.
double amplitudeAt(const std::vector<float>& samples, std::size_t first, std::size_t length, double frequency,
                   double rate = 48000.0);

// The amplitude at `frequency` of every `hop`-th window of `length` samples.
std::vector<double> envelope(const std::vector<float>& samples, double frequency, std::size_t length, std::size_t hop);

// The offset e (to 1 ms, within [0, maxOffset]) for which recording
// sample k lines up best with pattern sample k + e, by cross-correlating the
// envelope (windows of `length` every `hop`) with the pattern.
std::int64_t bestOffset(const std::vector<double>& envelope, const GatePattern& pattern, std::size_t length,
                        std::size_t hop, std::int64_t maxOffset);

}  // namespace tandro::test
