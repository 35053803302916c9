/*
 * Draws one symbol in a box of fixed size. The colour is resolved at each paint rather than
 * stored, so a change of appearance needs no more than the repaint the constructor connects.
 */
#include "views/symbol_view.h"

#include "core/design/appearance_center.h"
#include "core/design/symbol_painter.h"

#include <QPainter>

namespace tandro {

SymbolView::SymbolView(std::string symbol, qreal size, DesignColor color, QWidget* parent, QFont::Weight weight)
    : QWidget(parent), symbol_(std::move(symbol)), size_(size), color_(std::move(color)), weight_(weight) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&AppearanceCenter::shared(), &AppearanceCenter::changed, this, qOverload<>(&QWidget::update));
}

QSize SymbolView::sizeHint() const {
    // With the Fixed size policy this hint is the size a layout gives the widget.
    return SymbolPainter::boxSize(size_).toSize();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    SymbolPainter::paint(painter, rect(), symbol_, size_, color_.resolve(this), weight_);
}

}  // namespace tandro
