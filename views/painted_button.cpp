/*
 * Keeps a painter function and a size hint, and runs the function at each paint event. Both size
 * policies are fixed, so a layout gives the button exactly its hint.
 */
#include "views/painted_button.h"

#include "core/design/appearance_center.h"

#include <QPainter>

namespace tandro {

PaintedButton::PaintedButton(QSize size, Painter painter, QWidget* parent)
    : QAbstractButton(parent), size_(size), painter_(std::move(painter)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A painter that resolves its colours while drawing takes up a changed appearance through this
    // repaint.
    connect(&AppearanceCenter::shared(), &AppearanceCenter::changed, this, qOverload<>(&QWidget::update));
}

void PaintedButton::setPainter(Painter painter) {
    painter_ = std::move(painter);
    update();
}

void PaintedButton::setPreferredSize(QSize size) {
    size_ = size;
    // Makes the layout ask for the new hint; a repaint alone would keep the old size.
    updateGeometry();
    update();
}

void PaintedButton::paintEvent(QPaintEvent*) {
    if (!painter_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter_(painter, QRectF(rect()), this);
}

}  // namespace tandro
