/*
 * Paints a short text on a rounded background and asks for exactly the room that text needs. The
 * hint and the painting share one font function and the same padding constants, so changing either
 * keeps them in step.
 */
#include "core/design/tq_tag.h"

#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/palette.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tandro {

namespace {
constexpr qreal kPaddingH = 7;
constexpr qreal kPaddingV = 2;

QFont tagFont() {
    return DesignFonts::system(10.5);
}
}  // namespace

TQTag::TQTag(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TQTag::setText(const QString& text) {
    text_ = text;
    // The fixed size policy makes the hint the tag's size in a layout, so a new text needs a new
    // measurement.
    updateGeometry();
    update();
}

QSize TQTag::sizeHint() const {
    const QFontMetricsF metrics(tagFont());
    // Rounds up after adding both paddings: text 30.2 wide gives 44.2, hence 45.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text_) + 2 * kPaddingH)),
                 static_cast<int>(std::ceil(metrics.height() + 2 * kPaddingV)));
}

void TQTag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ContinuousShape::roundedRect(rect(), kCornerRadius), Palette::fill().resolve(this));
    painter.setFont(tagFont());
    painter.setPen(Palette::textSecondary().resolve(this));
    painter.drawText(QRectF(rect()).adjusted(kPaddingH, kPaddingV, -kPaddingH, -kPaddingV),
                     Qt::AlignLeft | Qt::AlignVCenter, text_);
}

}  // namespace tandro
