/*
 * Reduces a recording to a short list of bar heights, stores that list as JSON, and supplies a
 * fixed shape to draw meanwhile. The audio is streamed through one buffer into per-bar sums and
 * counts, which are averaged and scaled at the end. Reading the cache checks the count and range
 * of the numbers, and an empty answer means the heights must be computed again. The placeholder
 * list is the only state kept between calls.
 */
#include "views/waveform_heights.h"

#include "platform/audio_playback/audio_file_reader.h"
#include "platform/files/atomic_file.h"
#include "platform/files/bounded_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace tandro {

std::vector<double> WaveformHeights::compute(const std::filesystem::path& audio, int barCount) {
    barCount = std::max(barCount, 1);
    AudioFileReader reader(audio);
    const std::int64_t total = reader.lengthFrames();
    if (total < 1) return {};

    // Thirty seconds of frames, as many as a 32-bit count holds: a file may declare
    // a rate whose thirty seconds do not fit.
    const double thirtySeconds = std::min(reader.sampleRate() * 30.0, double(std::numeric_limits<std::uint32_t>::max()));
    // At 48000 Hz this is 1,440,000 frames. A rate too low to give one whole frame in thirty
    // seconds ends with no heights.
    const auto capacity = static_cast<std::size_t>(static_cast<std::uint32_t>(thirtySeconds));
    if (capacity == 0) return {};
    std::vector<std::vector<float>> buffer;
    std::vector<double> sums(barCount, 0.0);
    std::vector<std::int64_t> counts(barCount, 0);
    const double framesPerBar = static_cast<double>(total) / barCount;
    const int channels = reader.channelCount();

    reader.rewind();
    std::int64_t position = 0;
    while (position < total) {
        const std::size_t n = reader.read(buffer, capacity);
        if (n == 0) break;
        for (std::size_t i = 0; i < n; ++i) {
            const double index = static_cast<double>(position + static_cast<std::int64_t>(i)) / framesPerBar;
            // With 1000 frames and 120 bars a bar spans about 8.33 frames, so frame 20 has index
            // 2.4 and lands in bar 2. The last read still asks for the full capacity, so frames
            // past the declared total may arrive; the cap puts them in bar 119.
            const int bar = static_cast<int>(std::min<double>(std::trunc(index), barCount - 1));
            float s = 0.0f;
            for (int c = 0; c < channels; ++c) s += std::fabs(buffer[c][i]);
            const float v = s / static_cast<float>(channels);
            sums[bar] += static_cast<double>(v);
            counts[bar] += 1;
        }
        position += static_cast<std::int64_t>(n);
    }
    // A container may declare frames it does not hold; no decoded frame means no waveform.
    if (position == 0) return {};

    std::vector<double> heights(barCount, 0.0);
    for (int k = 0; k < barCount; ++k) {
        // With fewer frames than bars some bars receive none and stay 0: 60 frames over 120 bars
        // fill only the even ones.
        if (counts[k] >= 1) heights[k] = sums[k] / static_cast<double>(counts[k]);
    }
    const double peak = *std::max_element(heights.begin(), heights.end());
    // Silence keeps its zeros here, which also avoids dividing by a zero peak.
    if (peak > 0) {
        for (double& h : heights) {
            const double ratio = h / peak;
            // Averages of 0.5, 0.2 and 0.01 become 1, 0.4 and, raised from 0.02, the floor 0.08.
            h = std::isnan(ratio) ? kFloor : std::max(kFloor, std::min(ratio, 1.0));
        }
    }
    return heights;
}

const std::vector<double>& WaveformHeights::placeholder() {
    static const std::vector<double> heights = [] {
        constexpr double pi = 3.141592653589793;
        std::vector<double> values(kBarCount);
        for (int i = 0; i < kBarCount; ++i) {
            const double a = (static_cast<double>(i) / kBarCount) * pi;
            // The wave part can reach 1.3 × 0.85 + 0.15, above 1, hence the clamp below. At i = 0
            // both sines are 0 and the value is 0.15.
            double h = std::fabs(std::sin(8.7 * a) * 0.3 + std::cos(2.1 * a) * std::sin(5.3 * a)) * 0.85 + 0.15;
            h = std::max(std::min(h, 1.0), kFloor);
            values[i] = h;
        }
        return values;
    }();
    return heights;
}

std::optional<std::vector<double>> WaveformHeights::readCache(const std::filesystem::path& cacheFile, int barCount) {
    // A few hundred numbers: a cache much longer or nested at all is not ours,
    // and is worked out afresh.
    constexpr std::size_t kMaxCacheBytes = 1024 * 1024;
    std::string text;
    try {
        text = readFileUpTo(cacheFile, kMaxCacheBytes);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    const nlohmann::json json = parseBoundedJsonOrDiscarded(text, kMaxCacheBytes);
    // The exact count ties a cache to its bar count: 120 stored heights are refused when 60 are
    // asked for.
    if (!json.is_array() || json.size() != static_cast<std::size_t>(barCount)) return std::nullopt;
    std::vector<double> heights;
    heights.reserve(json.size());
    for (const nlohmann::json& value : json) {
        if (!value.is_number()) return std::nullopt;
        const double h = value.get<double>();
        // Zero must stay allowed although it is below kFloor, because a silent recording is stored
        // as zeros.
        if (!std::isfinite(h) || h < 0.0 || h > 1.0) return std::nullopt;
        heights.push_back(h);
    }
    return heights;
}

bool WaveformHeights::writeCache(const std::filesystem::path& cacheFile, const std::vector<double>& heights) {
    try {
        writeFileAtomically(cacheFile, nlohmann::json(heights).dump());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace tandro
