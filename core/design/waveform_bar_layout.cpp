/*
 * Turns a list of levels into bar rectangles and opacities: one shared width first, then each
 * bar's height and position.
 */
#include "core/design/waveform_bar_layout.h"

#include <algorithm>

namespace tandro {

qreal WaveformBarLayout::barWidth(qreal width, int barCount) {
    if (barCount < 1) return 0;
    // Five bars in a width of 100 get (100 − 8) / 5 = 18.4 each.
    return std::max<qreal>(0, (width - kSpacing * (barCount - 1)) / barCount);
}

qreal WaveformBarLayout::barHeight(qreal height, float level) {
    // At height 40, level 0.5 gives 17, while level 0.1 gives 3.4 and is raised to 4.
    return std::max<qreal>(height * 0.85 * level, kMinHeight);
}

qreal WaveformBarLayout::barOpacity(float level) {
    return level * 0.75 + 0.25;
}

std::vector<WaveformBarLayout::Bar> WaveformBarLayout::bars(const QSizeF& size, std::span<const float> levels) {
    std::vector<Bar> bars;
    const int count = static_cast<int>(levels.size());
    if (count == 0) return bars;
    bars.reserve(levels.size());
    const qreal w = barWidth(size.width(), count);
    // The row is centred; it exactly fills the width unless the bars ran out of room.
    const qreal rowWidth = count * w + kSpacing * (count - 1);
    // Turns negative when the gaps alone exceed the width, so the overflow is shared by both
    // sides.
    const qreal left = (size.width() - rowWidth) / 2;
    for (int i = 0; i < count; ++i) {
        const float level = levels[static_cast<std::size_t>(i)];
        const qreal h = barHeight(size.height(), level);
        bars.push_back({QRectF(left + i * (w + kSpacing), (size.height() - h) / 2, w, h), barOpacity(level)});
    }
    return bars;
}

}  // namespace tandro
