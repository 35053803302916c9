/*
 * Measures and draws the note shown for a failure. boxSize and paint share one font, and the
 * padding constants are already part of the box, so a box sized for a note holds that note on one
 * line. The pointer is not included in boxSize; pointerReach gives the extra room to leave below.
 */
#include "dictation/error_tooltip.h"

#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/palette.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tandro {

QString ErrorTooltip::text() {
    return QStringLiteral("Microphone unavailable");
}

QFont ErrorTooltip::font() {
    return DesignFonts::system(11.5, QFont::Medium);
}

QSizeF ErrorTooltip::boxSize(const QString& note) {
    const QFontMetricsF metrics(font());
    return {std::ceil(metrics.horizontalAdvance(note)) + 2 * kHorizontalPadding,
            std::ceil(metrics.height()) + 2 * kVerticalPadding};
}

// With a side of 8 this is 8 × 1.414 / 2, about 5.66.
double ErrorTooltip::pointerReach() {
    // Half the diagonal of the square turned by 45 degrees.
    return kPointerSide * std::sqrt(2.0) / 2;
}

void ErrorTooltip::paint(QPainter& painter, const QRectF& box, double pointerX, const QWidget* widget,
                         const QString& note) {
    const QColor background = Palette::textPrimary().resolve(widget);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The pointer: a square turned by 45 degrees, centred on the box's bottom edge.
    painter.save();
    painter.translate(pointerX, box.bottom());
    painter.rotate(45);
    painter.fillRect(QRectF(-kPointerSide / 2, -kPointerSide / 2, kPointerSide, kPointerSide), background);
    painter.restore();
    // Same colour as the diamond, whose upper half lies inside the box, so just its lower tip
    // stands out.
    painter.fillPath(ContinuousShape::roundedRect(box, kCornerRadius), background);
    painter.setFont(font());
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, note);
    painter.restore();
}

}  // namespace tandro
