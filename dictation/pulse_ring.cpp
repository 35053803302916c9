/*
 * Computes a ring's scale and opacity from elapsed time alone and draws it. frameAt feeds both
 * boundsAt and paint, so the covered square and the drawn ring agree for the same time.
 */
#include "dictation/pulse_ring.h"

#include "core/design/design_easing.h"

#include <QPainter>
#include <QPen>

#include <cmath>

namespace tandro {

PulseRing::PulseRing(double delay, double size, DesignColor color)
    : delay_(delay), size_(size), color_(std::move(color)) {}

PulseRing::Frame PulseRing::frameAt(double sinceAppeared) const {
    if (sinceAppeared < delay_) return {1.0, kRestingOpacity};
    // Wraps the time into 0 to 1: with a delay of 0.4, at 2.4 s, 2.0 s have run, 0.4 s into the
    // second cycle, giving 0.25.
    const double phase = std::fmod(sinceAppeared - delay_, kCycle) / kCycle;
    const double eased = DesignEasing::easeOut().valueForProgress(phase);
    return {1.0 + (kGrownScale - 1.0) * eased, kRestingOpacity * (1.0 - eased)};
}

QRectF PulseRing::boundsAt(const QPointF& centre, double sinceAppeared) const {
    const double s = side() * frameAt(sinceAppeared).scale;
    return {centre.x() - s / 2, centre.y() - s / 2, s, s};
}

void PulseRing::paint(QPainter& painter, const QPointF& centre, double sinceAppeared, const QWidget* widget) const {
    const Frame frame = frameAt(sinceAppeared);
    if (frame.opacity <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplied, so an opacity the caller has set on the painter still applies.
    painter.setOpacity(painter.opacity() * frame.opacity);
    // The whole ring scales, its line with it; the line lies inside the frame.
    const double line = kLineWidth * frame.scale;
    const QRectF bounds = boundsAt(centre, sinceAppeared);
    QPen pen(color_.resolve(widget), line, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the path, so moving in by half the line keeps its outer edge on the
    // bounds.
    painter.drawEllipse(bounds.adjusted(line / 2, line / 2, -line / 2, -line / 2));
    painter.restore();
}

}  // namespace tandro
