/*
 * Paints a filled shape and, if one is set, a border along its inner edge. The setters store their
 * value and request a repaint; paintEvent rebuilds the path each time from the current size,
 * radius and capsule flag.
 */
#include "views/design_box.h"

#include "core/design/appearance_center.h"
#include "core/design/continuous_shape.h"

#include <QPainter>
#include <QPainterPath>

namespace tandro {

DesignBox::DesignBox(DesignColor fill, QWidget* parent) : QWidget(parent), fill_(std::move(fill)) {
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&AppearanceCenter::shared(), &AppearanceCenter::changed, this, qOverload<>(&QWidget::update));
}

void DesignBox::setCornerRadius(qreal radius) {
    radius_ = radius;
    update();
}

void DesignBox::setCapsule(bool capsule) {
    capsule_ = capsule;
    update();
}

void DesignBox::setBorder(DesignColor color, qreal width) {
    border_ = std::move(color);
    borderWidth_ = width;
    update();
}

void DesignBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto shape = [this](const QRectF& box, qreal inset) {
        // The capsule flag wins over any radius; a radius of zero or less gives a plain rectangle.
        if (capsule_) return ContinuousShape::capsule(box);
        if (radius_ <= 0) {
            QPainterPath path;
            path.addRect(box);
            return path;
        }
        return ContinuousShape::roundedRect(box, std::max<qreal>(0, radius_ - inset));
    };
    const QRectF box = rect();
    painter.fillPath(shape(box, 0), fill_.resolve(this));
    if (border_) {
        // A stroke is centred on its path, so the path moves in by half the width: width 2 and
        // radius 10 give an inset of 1 and radius 9.
        const qreal half = borderWidth_ / 2;
        painter.strokePath(shape(box.adjusted(half, half, -half, -half), half),
                           QPen(border_->resolve(this), borderWidth_));
    }
}

}  // namespace tandro
