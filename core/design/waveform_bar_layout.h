#pragma once

#include <QRectF>
#include <QSizeF>

#include <span>
#include <vector>

namespace tandro {

// Geometry of the live level bars in a view of width W and height H: bars 2
// apart, each (W − 2 × (n − 1)) / n wide (never negative), centred vertically,
// max(H × 0.85 × level, 4) tall, drawn at opacity level × 0.75 + 0.25.
class WaveformBarLayout {
public:
    static constexpr qreal kSpacing = 2;
    static constexpr qreal kMinHeight = 4;

    struct Bar {
        QRectF rect;
        qreal opacity;
    };

    WaveformBarLayout() = delete;

    static qreal barWidth(qreal width, int barCount);
    static qreal barHeight(qreal height, float level);
    static qreal barOpacity(float level);
    // One bar per level, left to right.
    static std::vector<Bar> bars(const QSizeF& size, std::span<const float> levels);
};

}  // namespace tandro
