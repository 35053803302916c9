/*
 * Paints a panel's background and optional outline from one shape, a rounded rectangle or a
 * capsule. The setters store a value and request a repaint; colours are resolved at painting time
 * against the widget.
 */
#include "account/rounded_panel.h"

#include "core/design/continuous_shape.h"

#include <QPainter>

namespace tandro {

RoundedPanel::RoundedPanel(DesignColor fill, qreal radius, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)), radius_(radius) {
    // The corners outside the shape are left unpainted and let the parent show through.
    setAttribute(Qt::WA_TranslucentBackground);
}

void RoundedPanel::setFill(const DesignColor& fill) {
    fill_ = fill;
    update();
}

void RoundedPanel::setBorder(std::optional<DesignColor> border, qreal width) {
    border_ = std::move(border);
    borderWidth_ = width;
    update();
}

void RoundedPanel::setCircular(bool circular) {
    circular_ = circular;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    auto shape = [&](const QRectF& box) {
        return circular_ ? ContinuousShape::capsule(box) : ContinuousShape::roundedRect(box, radius_);
    };
    painter.fillPath(shape(bounds), fill_.resolve(this));
    if (border_) {
        // Stroked inside the edge: the path runs half a line width in.
        const qreal inset = borderWidth_ / 2;
        QPen pen(border_->resolve(this), borderWidth_);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape(bounds.adjusted(inset, inset, -inset, -inset)));
    }
}

}  // namespace tandro
