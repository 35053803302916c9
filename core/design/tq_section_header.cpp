/*
 * Draws one line of text, left-aligned and vertically centred inside fixed padding. Measuring and
 * painting use the same font function and the same upper-cased text, so the size hint fits what is
 * drawn.
 */
#include "core/design/tq_section_header.h"

#include "core/design/design_fonts.h"
#include "core/design/palette.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tandro {

namespace {
constexpr qreal kPaddingH = 10;
constexpr qreal kPaddingV = 4;
}  // namespace

TQSectionHeader::TQSectionHeader(QString label, QWidget* parent) : QWidget(parent), label_(std::move(label)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TQSectionHeader::setLabel(const QString& label) {
    label_ = label;
    // The width hint depends on the label, so the layout must be told as well as the widget
    // repainted.
    updateGeometry();
    update();
}

QFont TQSectionHeader::headerFont() {
    QFont font = DesignFonts::system(10.5, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    return font;
}

QSize TQSectionHeader::sizeHint() const {
    const QFontMetricsF metrics(headerFont());
    // Rounds up so a fraction of a pixel is not cut off: text 50.3 wide gives 70.3 with padding,
    // hence 71.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(displayText()) + 2 * kPaddingH)),
                 static_cast<int>(std::ceil(metrics.height() + 2 * kPaddingV)));
}

void TQSectionHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(headerFont());
    painter.setPen(Palette::textTertiary().resolve(this));
    const QRectF content = QRectF(rect()).adjusted(kPaddingH, kPaddingV, -kPaddingH, -kPaddingV);
    painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter, displayText());
}

}  // namespace tandro
