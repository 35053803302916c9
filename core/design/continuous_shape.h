#pragma once

#include <QPainterPath>
#include <QRectF>

namespace tandro {

// Outlines with continuous ("smooth") corners: the curve leaves the straight
// edge gradually, starting about 1.53 × radius from the corner, instead of the
// sudden start of a circular arc. Where a rectangle is too small for that run
// the corner falls back to a circular arc of the largest radius that fits.
class ContinuousShape {
public:
    ContinuousShape() = delete;

    static QPainterPath roundedRect(const QRectF& rect, qreal radius);
    // A rectangle whose short sides are half circles.
    static QPainterPath capsule(const QRectF& rect);
};

}  // namespace tandro
