/*
 * Paints a spinner whose angle comes purely from the elapsed time passed in, so it keeps no
 * animation state and moves only when repainted.
 */
#include "dictation/spinner_ring.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <cmath>

namespace tandro {

SpinnerRing::SpinnerRing(double size, DesignColor color) : size_(size), color_(std::move(color)) {}

double SpinnerRing::angleAt(double sinceAppeared) const {
    if (sinceAppeared <= 0) return 0;
    // At 1.0625 s the remainder is 0.2125, a quarter turn: 90 degrees.
    return 360.0 * std::fmod(sinceAppeared, kTurn) / kTurn;
}

void SpinnerRing::paint(QPainter& painter, const QPointF& centre, double sinceAppeared, const QWidget* widget) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(centre);
    // Rotating after the translation turns the arc about `centre`, not the painter's origin.
    painter.rotate(angleAt(sinceAppeared));
    QPen pen(color_.resolve(widget), kLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // From three o'clock, clockwise on screen, three quarters of the way round.
    const QRectF circle(-size_ / 2, -size_ / 2, size_, size_);
    QPainterPath arc;
    // Without this move, arcTo would first draw a line from the circle's centre.
    arc.arcMoveTo(circle, 0);
    arc.arcTo(circle, 0, -360.0 * kTrim);
    painter.drawPath(arc);
    painter.restore();
}

}  // namespace tandro
