#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace tandro {

// The relative bar heights of a recording's waveform (1 for the loudest bar,
// 0.08 the floor for quiet ones), their cache file "waveform.json" in the
// meeting folder, and the fixed shape drawn until real heights exist.
class WaveformHeights {
public:
    static constexpr int kBarCount = 120;
    static constexpr double kFloor = 0.08;
    static constexpr const char* kCacheFileName = "waveform.json";

    WaveformHeights() = delete;

    // Decodes `audio` once, with one reused buffer of thirty seconds of frames,
    // spreads the frames over `barCount` bars by index (the last bar also takes
    // any frame beyond it), averages each bar's per-frame mean absolute sample
    // across channels, and scales by the loudest bar with the 0.08 floor. A
    // recording whose samples are all zero gives `barCount` zeros (no floor);
    // one without frames gives the empty list. Throws AudioFileError when the
    // file cannot be opened or decoding fails. Runs on any thread.
    static std::vector<double> compute(const std::filesystem::path& audio, int barCount = kBarCount);

    // The placeholder shape: 120 values between 0.15 and 1, computed once and
    // shared for the rest of the run.
    static const std::vector<double>& placeholder();

    // The cached heights in `cacheFile` when the file holds a JSON array of
    // exactly `barCount` finite numbers, each from 0 to 1; nothing otherwise
    // (missing, unreadable, not JSON, wrong count, a value out of range), so the
    // caller computes them again.
    static std::optional<std::vector<double>> readCache(const std::filesystem::path& cacheFile,
                                                        int barCount = kBarCount);
    // Writes `heights` as one compact JSON array, atomically. Answers false when
    // the write failed.
    static bool writeCache(const std::filesystem::path& cacheFile, const std::vector<double>& heights);
};

}  // namespace tandro
