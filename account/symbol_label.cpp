/*
 * Draws one symbol through SymbolPainter at a stored size, weight and colour. The setters store a
 * value and request a repaint, and the colour is resolved against this widget at paint time.
 */
#include "account/symbol_label.h"

#include "core/design/symbol_painter.h"

#include <QPainter>

#include <cmath>

namespace tandro {

SymbolLabel::SymbolLabel(std::string symbol, qreal size, DesignColor color, QFont::Weight weight, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), size_(size), color_(std::move(color)), weight_(weight) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolLabel::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    update();
}

void SymbolLabel::setColor(const DesignColor& color) {
    color_ = color;
    update();
}

void SymbolLabel::setTopPadding(qreal top) {
    top_ = top;
    // The padding is part of sizeHint(), so the layout has to ask for the size again.
    updateGeometry();
    update();
}

QSize SymbolLabel::sizeHint() const {
    const QSizeF box = SymbolPainter::boxSize(size_);
    // Rounded up after the padding is added: a box 12.5 high with a padding of 1 gives 14.
    return {static_cast<int>(std::ceil(box.width())), static_cast<int>(std::ceil(box.height() + top_))};
}

void SymbolLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0, top_, 0, 0);
    SymbolPainter::paint(painter, area, symbol_, size_, color_.resolve(this), weight_);
}

}  // namespace tandro
