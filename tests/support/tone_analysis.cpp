/*
 * Makes a random on/off pattern for gating a tone and finds that pattern again in recorded
 * samples. `envelope` measures the tone's amplitude window by window through `amplitudeAt`, and
 * `bestOffset` slides the pattern along those values to find where they agree best. The pattern is
 * a sorted list of sample positions at which the gate flips, starting off.
 */
#include "tests/support/tone_analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace tandro::test {

// Each stretch lasts 0.05 to 0.4 s, or 2400 to 19200 samples at a rate of 48000. The last edge
// lies at or beyond `seconds`, and the state after it holds from there on.
GatePattern::GatePattern(unsigned seed, double seconds, double rate) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> length(0.05, 0.4);
    double at = 0.0;
    while (at < seconds) {
        at += length(random);
        edges_.push_back(static_cast<std::int64_t>(at * rate));
    }
}

bool GatePattern::on(std::int64_t n) const {
    // Counts the edges at or before n. With edges 100 and 250, sample 99 has none (off), 100 has
    // one (on) and 250 has two (off).
    const auto flips = std::upper_bound(edges_.begin(), edges_.end(), n) - edges_.begin();
    return flips % 2 == 1;
}

float GatePattern::level(std::int64_t n, std::int64_t ramp) const {
    const auto next = std::upper_bound(edges_.begin(), edges_.end(), n);
    const bool isOn = (next - edges_.begin()) % 2 == 1;
    // Before the first edge there is nothing to fade from, so the level counts as settled.
    const std::int64_t since = next == edges_.begin() ? ramp : n - *(next - 1);
    if (since >= ramp) return isOn ? 1.0f : 0.0f;
    // Half a cosine: with a ramp of 480, 240 samples after an edge gives 0.5.
    const float rising = 0.5f - 0.5f * float(std::cos(std::numbers::pi * double(since) / double(ramp)));
    return isOn ? rising : 1.0f - rising;
}

bool GatePattern::steady(std::int64_t n, std::int64_t margin) const {
    // Equal states alone would miss a pair of edges inside the margin, so both ends must also have
    // the same next edge.
    return on(n - margin) == on(n) && on(n + margin) == on(n) &&
           std::upper_bound(edges_.begin(), edges_.end(), n - margin) ==
               std::upper_bound(edges_.begin(), edges_.end(), n + margin);
}

double amplitudeAt(const std::vector<float>& samples, std::size_t first, std::size_t length, double frequency,
                   double rate) {
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    double re = 0.0;
    double im = 0.0;
    double windowSum = 0.0;
    for (std::size_t i = 0; i < length && first + i < samples.size(); ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(length));
        const double x = double(samples[first + i]) * hann;
        re += x * std::cos(w * double(i));
        im -= x * std::sin(w * double(i));
        windowSum += hann;
    }
    // Dividing by the window's sum makes a steady tone of amplitude 0.5 read as about 0.5, also
    // when the samples end early. No usable samples give 0.
    return windowSum > 0.0 ? 2.0 * std::hypot(re, im) / windowSum : 0.0;
}

std::vector<double> envelope(const std::vector<float>& samples, double frequency, std::size_t length, std::size_t hop) {
    std::vector<double> values;
    // Only whole windows count, and `hop` must be positive for the loop to end.
    for (std::size_t first = 0; first + length <= samples.size(); first += hop) {
        values.push_back(amplitudeAt(samples, first, length, frequency));
    }
    return values;
}

std::int64_t bestOffset(const std::vector<double>& envelope, const GatePattern& pattern, std::size_t length,
                        std::size_t hop, std::int64_t maxOffset) {
    double mean = 0.0;
    for (double value : envelope) mean += value;
    mean /= double(std::max<std::size_t>(1, envelope.size()));
    const auto score = [&](std::int64_t offset) {
        double sum = 0.0;
        for (std::size_t j = 0; j < envelope.size(); ++j) {
            const std::int64_t centre = std::int64_t(j * hop + length / 2) + offset;
            // Removing the mean keeps a constant level from favouring offsets where the pattern is
            // mostly on.
            sum += (envelope[j] - mean) * (pattern.on(centre) ? 1.0 : -1.0);
        }
        return sum;
    };
    // Coarse steps of 20 ms over the whole range, then 1 ms steps around the best.
    const auto search = [&](std::int64_t from, std::int64_t to, std::int64_t step) {
        std::int64_t best = from;
        double bestScore = -1e300;
        for (std::int64_t offset = std::max<std::int64_t>(0, from); offset <= to; offset += step) {
            const double value = score(offset);
            // Ties keep the earliest offset, so an empty envelope yields 0.
            if (value > bestScore) {
                bestScore = value;
                best = offset;
            }
        }
        return best;
    };
    const std::int64_t coarse = search(0, maxOffset, 960);
    // A coarse 4800 is refined over 2880 to 6720; the result may exceed `maxOffset` by up to 1920.
    return search(coarse - 1920, coarse + 1920, 48);
}

}  // namespace tandro::test
