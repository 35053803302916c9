/*
 * Sets a glyph and a word mark side by side through their static geometry and paint functions,
 * with no child widgets. `geometry` feeds both the size hint and the painting, so the two agree.
 */
#include "core/design/tandro_lockup_view.h"

#include "core/design/tandro_glyph_view.h"
#include "core/design/tandro_wordmark_view.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tandro {

namespace {
constexpr qreal kSpacing = 0.32;
}  // namespace

TandroLockupView::Geometry TandroLockupView::geometry(qreal glyphSize, qreal fontSize) {
    const QSizeF word = TandroWordmarkView::geometry(fontSize).size;
    // The taller piece sets the height and the other is centred in it: a glyph of 40 beside a word
    // 30 high puts the word at y 5.
    const qreal height = std::max(glyphSize, word.height());
    Geometry g;
    g.glyph = QRectF(0, (height - glyphSize) / 2, glyphSize, glyphSize);
    // The gap grows with the glyph: at 40 it is 12.8, so the word starts at x 52.8.
    g.wordmark = QRectF(glyphSize + kSpacing * glyphSize, (height - word.height()) / 2, word.width(), word.height());
    g.size = QSizeF(g.wordmark.right(), height);
    return g;
}

TandroLockupView::TandroLockupView(qreal glyphSize, qreal fontSize, QWidget* parent)
    : QWidget(parent), glyphSize_(glyphSize), fontSize_(fontSize) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TandroLockupView::sizeHint() const {
    const QSizeF size = geometry(glyphSize_, fontSize_).size;
    return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

void TandroLockupView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Geometry g = geometry(glyphSize_, fontSize_);
    // Spare height is shared above and below; spare width stays at the right.
    const qreal top = (height() - g.size.height()) / 2;
    TandroGlyphView::paint(painter, g.glyph.topLeft() + QPointF(0, top), glyphSize_, this);
    TandroWordmarkView::paint(painter, g.wordmark.topLeft() + QPointF(0, top), fontSize_, this);
}

}  // namespace tandro
