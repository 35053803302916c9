#pragma once

#include <vector>

namespace tandro {

// The recent input levels behind the live level bars, oldest first, always
// `barCount` entries. While active, each published level that differs from the
// previous published one drops the oldest entry and enters at the end; a run of
// equal levels does not move the history. Becoming inactive flattens it to
// zeros; becoming active again resets nothing. Plain logic, no Qt.
class LevelHistory {
public:
    // `lastPublished` is the level already published when the bars appear; it is
    // not taken in. A negative `barCount` counts as 0 (no bars, nothing shifts).
    LevelHistory(int barCount, bool active, float lastPublished = 0.0f);

    int barCount() const { return static_cast<int>(levels_.size()); }
    const std::vector<float>& levels() const { return levels_; }
    bool isActive() const { return active_; }

    // A level published by the level monitor. Levels are kept within 0...1 (a
    // value that is not a number counts as 0). Answers whether `levels` changed.
    bool observe(float level);
    // Answers whether `levels` changed.
    bool setActive(bool active);

private:
    std::vector<float> levels_;
    bool active_;
    float lastPublished_;
};

}  // namespace tandro
