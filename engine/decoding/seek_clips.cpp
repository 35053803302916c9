/*
 * Turns clip times in seconds into pairs of sample positions.
 */
#include "engine/decoding/seek_clips.h"

#include <cmath>

namespace murmelo {

std::vector<std::pair<int, int>> seekClips(const DecodingOptions& options, int sampleCount) {
    std::vector<int> points;
    for (float seconds : options.clipTimestamps) {
        points.push_back(static_cast<int>(std::round(static_cast<double>(seconds) * 16000.0)));
    }
    if (points.empty()) points.push_back(0);
    // Times 1.0, 2.5 and 4.0 become 16000, 40000 and 64000; the added end gives (16000, 40000) and
    // (64000, sampleCount).
    if (points.size() % 2 == 1) points.push_back(sampleCount);
    std::vector<std::pair<int, int>> clips;
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) clips.emplace_back(points[i], points[i + 1]);
    return clips;
}

}  // namespace murmelo
