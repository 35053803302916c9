#pragma once

#include "core/design/design_color.h"

#include <QPointF>

class QPainter;
class QWidget;

namespace tandro {

// A three-quarter arc with round caps that turns once every 0.85 s (linearly)
// from the moment it appears.
class SpinnerRing {
public:
    static constexpr double kTurn = 0.85;
    static constexpr double kTrim = 0.75;
    static constexpr double kLineWidth = 2;

    SpinnerRing(double size, DesignColor color);

    // The rotation in degrees (0 up to 360) `sinceAppeared` seconds after it appeared.
    double angleAt(double sinceAppeared) const;

    void paint(QPainter& painter, const QPointF& centre, double sinceAppeared, const QWidget* widget) const;

private:
    double size_;
    DesignColor color_;
};

}  // namespace tandro
