/*
 * Works out a bar's height from the time since it appeared and draws it. paint uses heightAt,
 * which blends the resting and raised heights by raiseAt; no animation state is stored between
 * frames.
 */
#include "dictation/glyph_bar.h"

#include "core/design/continuous_shape.h"
#include "core/design/design_easing.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tandro {

GlyphBar::GlyphBar(double size, double heightRatio, bool isListening, double delay)
    : size_(size), heightRatio_(heightRatio), isListening_(isListening), delay_(delay) {}

double GlyphBar::raisedHeight() const {
    // A ratio of 0.4 rises to 0.62 of the size; 0.6 would give 0.93 and is held at 0.8.
    return std::min(heightRatio_ * kRaiseFactor, kMaxRatio) * size_;
}

double GlyphBar::raiseAt(double sinceAppeared) const {
    if (!isUp(sinceAppeared)) return 0;
    // Up and back down again, forever: even half cycles rise, odd ones fall.
    const double halves = (sinceAppeared - delay_) / halfCycle();
    const double whole = std::floor(halves);
    const double eased = DesignEasing::easeInOut().valueForProgress(halves - whole);
    return std::fmod(whole, 2.0) == 0 ? eased : 1 - eased;
}

double GlyphBar::heightAt(double sinceAppeared) const {
    return restingHeight() + (raisedHeight() - restingHeight()) * raiseAt(sinceAppeared);
}

void GlyphBar::paint(QPainter& painter, const QPointF& centre, double sinceAppeared) const {
    const double height = heightAt(sinceAppeared);
    const QRectF bar(centre.x() - width() / 2, centre.y() - height / 2, width(), height);
    painter.fillPath(ContinuousShape::capsule(bar), Qt::white);
}

}  // namespace tandro
