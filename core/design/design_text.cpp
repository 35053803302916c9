/*
 * Measures and paints one text with the same derived font. The setters store a value and then
 * announce what it affects: `updateGeometry` when the layout must ask for sizes again, `update`
 * when a repaint is enough. Eliding takes precedence over wrapping when painting and in the
 * minimum size.
 */
#include "core/design/design_text.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tandro {

DesignText::DesignText(QString text, QFont font, DesignColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(std::move(color)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void DesignText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void DesignText::setTextFont(const QFont& font) {
    font_ = font;
    updateGeometry();
    update();
}

void DesignText::setColor(const DesignColor& color) {
    color_ = color;
    update();
}

void DesignText::setTracking(qreal tracking) {
    tracking_ = tracking;
    updateGeometry();
    update();
}

void DesignText::setStrikeOut(bool strikeOut) {
    if (strikeOut == strikeOut_) return;
    strikeOut_ = strikeOut;
    update();
}

void DesignText::setWordWrap(bool wrap) {
    wordWrap_ = wrap;
    QSizePolicy policy = sizePolicy();
    // Layouts consult `heightForWidth` only when the size policy carries this flag, so it has to
    // follow `wordWrap_`.
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    updateGeometry();
}

// Both measuring and painting must use this font; with plain `font_`, tracking would be missing
// from the measured width and the text would not match its size hint.
QFont DesignText::effectiveFont() const {
    QFont font = font_;
    if (tracking_ != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, tracking_);
    font.setStrikeOut(strikeOut_);
    return font;
}

QSize DesignText::sizeHint() const {
    const QFontMetricsF metrics(effectiveFont());
    // Rounded up, since a text 40.3 wide in a 40 pixel widget would lose its edge; the hint is 41.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))),
                 static_cast<int>(std::ceil(metrics.height())));
}

void DesignText::setElided(bool elided) {
    elided_ = elided;
    updateGeometry();
    update();
}

QString DesignText::shownText() const {
    // Compares with the rounded-up hint, so a widget given exactly the width it asked for shows
    // the whole text.
    if (!elided_ || width() >= sizeHint().width()) return text_;
    return QFontMetricsF(effectiveFont()).elidedText(text_, Qt::ElideRight, width());
}

QSize DesignText::minimumSizeHint() const {
    if (elided_) {
        const QFontMetricsF metrics(effectiveFont());
        return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("\u2026")))),
                     static_cast<int>(std::ceil(metrics.height())));
    }
    if (!wordWrap_) return sizeHint();
    // A wrapping text may be squeezed to any width, but keeps at least one line of height.
    return QSize(0, static_cast<int>(std::ceil(QFontMetricsF(effectiveFont()).height())));
}

int DesignText::heightForWidth(int width) const {
    const QFontMetricsF metrics(effectiveFont());
    // Text that fits its own width stays on one line (the wrapping measure can
    // break a line that fits to the pixel).
    if (!wordWrap_ || width >= sizeHint().width()) return static_cast<int>(std::ceil(metrics.height()));
    // The height of 1e6 is in effect unlimited, so only the width forces line breaks; `max` keeps
    // the rectangle valid for a width of 0 or less.
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, std::max(width, 1), 1e6),
                                               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text_);
    // Never less than one line, even for an empty text.
    return static_cast<int>(std::ceil(std::max(bounds.height(), metrics.height())));
}

void DesignText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(effectiveFont());
    painter.setPen(color_.resolve(this));
    // Uses the same width test as `heightForWidth`, so a text measured as one line is also painted
    // as one, centred vertically.
    const bool wrap = !elided_ && wordWrap_ && width() < sizeHint().width();
    const int flags = Qt::AlignLeft | (wrap ? Qt::TextWordWrap | Qt::AlignTop : Qt::AlignVCenter);
    painter.drawText(rect(), flags, elided_ ? shownText() : text_);
}

}  // namespace tandro
