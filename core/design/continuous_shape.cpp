#include "core/design/continuous_shape.h"

#include <algorithm>

namespace tandro {

namespace {

// Where the corner curve meets the straight edge, in multiples of the radius,
// and the control points of the three cubic segments that make up one corner
// (measured from the corner, along and across the edge).
constexpr qreal kRun = 1.52866483;
constexpr qreal kC1 = 1.08849323;
constexpr qreal kC2 = 0.86840689;
constexpr qreal kA = 0.63149399;
constexpr qreal kB = 0.07491100;
constexpr qreal kC3 = 0.37282392;
constexpr qreal kC4 = 0.16503414;

}  // namespace

QPainterPath ContinuousShape::roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    if (rect.isEmpty()) return path;
    const qreal half = std::min(rect.width(), rect.height()) / 2;
    radius = std::max<qreal>(0, radius);
    if (radius == 0) {
        path.addRect(rect);
        return path;
    }
    if (radius * kRun > half) {
        const qreal r = std::min(radius, half);
        path.addRoundedRect(rect, r, r);
        return path;
    }

    const qreal r = radius;
    const qreal l = rect.left();
    const qreal t = rect.top();
    const qreal rt = rect.right();
    const qreal b = rect.bottom();

    path.moveTo(l + kRun * r, t);
    // Top edge, top-right corner.
    path.lineTo(rt - kRun * r, t);
    path.cubicTo(rt - kC1 * r, t, rt - kC2 * r, t, rt - kA * r, t + kB * r);
    path.cubicTo(rt - kC3 * r, t + kC4 * r, rt - kC4 * r, t + kC3 * r, rt - kB * r, t + kA * r);
    path.cubicTo(rt, t + kC2 * r, rt, t + kC1 * r, rt, t + kRun * r);
    // Right edge, bottom-right corner.
    path.lineTo(rt, b - kRun * r);
    path.cubicTo(rt, b - kC1 * r, rt, b - kC2 * r, rt - kB * r, b - kA * r);
    path.cubicTo(rt - kC4 * r, b - kC3 * r, rt - kC3 * r, b - kC4 * r, rt - kA * r, b - kB * r);
    path.cubicTo(rt - kC2 * r, b, rt - kC1 * r, b, rt - kRun * r, b);
    // Bottom edge, bottom-left corner.
    path.lineTo(l + kRun * r, b);
    path.cubicTo(l + kC1 * r, b, l + kC2 * r, b, l + kA * r, b - kB * r);
    path.cubicTo(l + kC3 * r, b - kC4 * r, l + kC4 * r, b - kC3 * r, l + kB * r, b - kA * r);
    path.cubicTo(l, b - kC2 * r, l, b - kC1 * r, l, b - kRun * r);
    // Left edge, top-left corner.
    path.lineTo(l, t + kRun * r);
    path.cubicTo(l, t + kC1 * r, l, t + kC2 * r, l + kB * r, t + kA * r);
    path.cubicTo(l + kC4 * r, t + kC3 * r, l + kC3 * r, t + kC4 * r, l + kA * r, t + kB * r);
    path.cubicTo(l + kC2 * r, t, l + kC1 * r, t, l + kRun * r, t);
    path.closeSubpath();
    return path;
}

QPainterPath ContinuousShape::capsule(const QRectF& rect) {
    QPainterPath path;
    if (rect.isEmpty()) return path;
    const qreal r = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, r, r);
    return path;
}

}  // namespace tandro
