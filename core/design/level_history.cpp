/*
 * Keeps a fixed-length queue of levels in a vector: `observe` shifts it and `setActive` clears it,
 * so its size never changes after construction. From {0, 0, 0.2}, observing 0.5 gives {0, 0.2,
 * 0.5}.
 */
#include "core/design/level_history.h"

#include <algorithm>
#include <cmath>

namespace tandro {

LevelHistory::LevelHistory(int barCount, bool active, float lastPublished)
    : levels_(static_cast<std::size_t>(std::max(barCount, 0)), 0.0f), active_(active),
      lastPublished_(lastPublished) {}

bool LevelHistory::observe(float level) {
    // Only a change of the published value counts, whether or not it is taken in.
    if (level == lastPublished_) return false;
    lastPublished_ = level;
    if (!active_ || levels_.empty()) return false;
    // NaN is tested first because `std::clamp` would let it through.
    const float kept = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
    levels_.erase(levels_.begin());
    levels_.push_back(kept);
    return true;
}

bool LevelHistory::setActive(bool active) {
    if (active == active_) return false;
    active_ = active;
    if (active) return false;
    // Checked before the fill, which would erase the answer.
    const bool flat = std::all_of(levels_.begin(), levels_.end(), [](float l) { return l == 0.0f; });
    std::fill(levels_.begin(), levels_.end(), 0.0f);
    return !flat;
}

}  // namespace tandro
