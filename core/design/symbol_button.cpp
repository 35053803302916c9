/*
 * Paints one symbol as the whole face of a button: the size hint comes from the symbol's box, and
 * each paint resolves the colour anew against this widget.
 */
#include "core/design/symbol_button.h"

#include "core/design/symbol_painter.h"

#include <QPainter>

namespace tandro {

SymbolButton::SymbolButton(std::string symbol, qreal size, DesignColor color, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), size_(size), color_(std::move(color)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SymbolButton::sizeHint() const {
    // The box's side is already a whole number, so rounding loses nothing.
    return SymbolPainter::boxSize(size_).toSize();
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    SymbolPainter::paint(painter, QRectF(rect()), symbol_, size_, color_.resolve(this));
}

}  // namespace tandro
