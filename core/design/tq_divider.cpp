/*
 * Fills a strip half a pixel high across the widget's current width, resolving the colour afresh
 * at each paint.
 */
#include "core/design/tq_divider.h"

#include "core/design/palette.h"

#include <QPainter>

namespace tandro {

TQDivider::TQDivider(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(1);
}

void TQDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Lets the half-covered pixel row blend instead of snapping to whole pixels.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(QRectF(0, 0, width(), kThickness), Palette::border().resolve(this));
}

}  // namespace tandro
