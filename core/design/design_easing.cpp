#include "core/design/design_easing.h"

#include <QPointF>

namespace tandro {

namespace {
QEasingCurve cubic(QPointF c1, QPointF c2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The spline starts at (0, 0) implicitly, so one segment ending at (1, 1) covers the whole
    // animation from start to finish.
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}
}  // namespace

QEasingCurve DesignEasing::easeInOut() {
    return cubic(QPointF(0.42, 0), QPointF(0.58, 1));
}

QEasingCurve DesignEasing::easeOut() {
    return cubic(QPointF(0, 0), QPointF(0.58, 1));
}

}  // namespace tandro
