#pragma once

#include "core/design/design_color.h"

#include <QPointF>

class QPainter;
class QWidget;

namespace tandro {

// A ripple behind the listening bubble: a 2-point ring 12 points wider than the
// bubble that, from `delay` seconds after it appeared, grows to 1.5 times its
// size while fading from 0.55 to nothing, every 1.6 s (eased out).
class PulseRing {
public:
    static constexpr double kCycle = 1.6;
    static constexpr double kRestingOpacity = 0.55;
    static constexpr double kGrownScale = 1.5;
    static constexpr double kLineWidth = 2;
    static constexpr double kOutset = 12;

    struct Frame {
        double scale;
        double opacity;
    };

    PulseRing(double delay, double size, DesignColor color);

    // The ring's frame at rest: (size + 12) points square.
    double side() const { return size_ + kOutset; }
    Frame frameAt(double sinceAppeared) const;
    // The square the ring covers at `sinceAppeared`, centred on `centre`.
    QRectF boundsAt(const QPointF& centre, double sinceAppeared) const;

    void paint(QPainter& painter, const QPointF& centre, double sinceAppeared, const QWidget* widget) const;

private:
    double delay_;
    double size_;
    DesignColor color_;
};

}  // namespace tandro
