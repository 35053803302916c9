/*
 * Paints a container's background shape and, when one is set, an outline on top of it. The setters
 * only store values and request a repaint; the shapes are rebuilt from the current size on each
 * paint, so resizing needs no extra work.
 */
#include "core/design/rounded_panel.h"

#include "core/design/appearance_center.h"
#include "core/design/continuous_shape.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tandro {

RoundedPanel::RoundedPanel(DesignColor fill, qreal radius, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)), radius_(radius) {
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&AppearanceCenter::shared(), &AppearanceCenter::changed, this, qOverload<>(&QWidget::update));
}

void RoundedPanel::setFill(const DesignColor& fill) {
    fill_ = fill;
    update();
}

void RoundedPanel::setCapsule(bool capsule) {
    capsule_ = capsule;
    update();
}

void RoundedPanel::setBorder(std::optional<DesignColor> border, qreal width, OutlineCorners corners) {
    border_ = std::move(border);
    borderWidth_ = width;
    outlineCorners_ = corners;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The capsule setting wins over any radius, and a radius of 0 or less gives a plain rectangle.
    const auto shape = [this](const QRectF& box, qreal radius) {
        if (capsule_) return ContinuousShape::capsule(box);
        if (radius <= 0) {
            QPainterPath path;
            path.addRect(box);
            return path;
        }
        return ContinuousShape::roundedRect(box, radius);
    };
    const QRectF box = rect();
    painter.fillPath(shape(box, radius_), fill_.resolve(this));
    if (border_) {
        // Stroked inside the edge: the path runs half a line width in.
        const qreal half = borderWidth_ / 2;
        // With radius 10 and width 2 the path runs 1 inside the edge, with radius 9 when
        // concentric and 10 otherwise. The clamp covers lines more than twice as wide as the
        // radius. A capsule ignores this value.
        const qreal radius =
            outlineCorners_ == OutlineCorners::concentric ? std::max<qreal>(0, radius_ - half) : radius_;
        painter.strokePath(shape(box.adjusted(half, half, -half, -half), radius),
                           QPen(border_->resolve(this), borderWidth_));
    }
}

}  // namespace tandro
