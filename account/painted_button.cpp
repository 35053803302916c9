/*
 * Leaves the drawing of a button to a stored function that paintEvent() calls with the whole
 * widget area. Changes of the function, the size or the hover state request a repaint.
 */
#include "account/painted_button.h"

#include <QPainter>

namespace tandro {

PaintedButton::PaintedButton(QSize size, Painter painter, QWidget* parent)
    : QAbstractButton(parent), size_(size), painter_(std::move(painter)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // Reached by the Tab key but not by clicking, so a click leaves the keyboard focus where it
    // was.
    setFocusPolicy(Qt::TabFocus);
}

void PaintedButton::setPainter(Painter painter) {
    painter_ = std::move(painter);
    update();
}

void PaintedButton::setPreferredSize(QSize size) {
    size_ = size;
    // Tells the layout to ask for sizeHint() again.
    updateGeometry();
    update();
}

void PaintedButton::paintEvent(QPaintEvent*) {
    if (!painter_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter_(painter, QRectF(rect()), *this);
}

void PaintedButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // Set before the signal, so that a slot calling isHovered() sees the new state.
    hovered_ = true;
    emit hoverChanged(true);
    update();
}

void PaintedButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovered_ = false;
    emit hoverChanged(false);
    update();
}

}  // namespace tandro
