/*
 * Keeps a symbol's name, size, colour and weight and hands them to the symbol painter at each
 * paint. A new name or colour asks only for a repaint, while the top padding also alters the size
 * hint and so asks for a new layout.
 */
#include "core/design/symbol_view.h"

#include "core/design/appearance_center.h"
#include "core/design/symbol_painter.h"

#include <QPainter>

#include <cmath>

namespace tandro {

SymbolView::SymbolView(std::string symbol, qreal size, DesignColor color, QWidget* parent, QFont::Weight weight)
    : QWidget(parent), symbol_(std::move(symbol)), size_(size), color_(std::move(color)), weight_(weight) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The colour is resolved while painting, so a change of appearance needs no more than a
    // repaint.
    connect(&AppearanceCenter::shared(), &AppearanceCenter::changed, this, qOverload<>(&QWidget::update));
}

void SymbolView::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    update();
}

void SymbolView::setColor(const DesignColor& color) {
    color_ = color;
    update();
}

void SymbolView::setTopPadding(qreal top) {
    top_ = top;
    updateGeometry();
    update();
}

QSize SymbolView::sizeHint() const {
    const QSizeF box = SymbolPainter::boxSize(size_);
    return {static_cast<int>(std::ceil(box.width())), static_cast<int>(std::ceil(box.height() + top_))};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With a box of 20 and a padding of 3 the hint is 23 high, and the symbol is centred in the
    // lower 20.
    SymbolPainter::paint(painter, QRectF(rect()).adjusted(0, top_, 0, 0), symbol_, size_, color_.resolve(this), weight_);
}

}  // namespace tandro
