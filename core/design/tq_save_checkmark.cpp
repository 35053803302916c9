/*
 * Draws one symbol in a fixed-size widget and adds a glow through a graphics effect. The symbol's
 * colour is resolved at each paint, but the effect stores a plain colour, so the glow has to be
 * recoloured whenever the appearance centre reports a change.
 */
#include "core/design/tq_save_checkmark.h"

#include "core/design/appearance_center.h"
#include "core/design/palette.h"
#include "core/design/symbol_painter.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>

#include <cmath>

namespace tandro {

TQSaveCheckmark::TQSaveCheckmark(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    shadow_ = new QGraphicsDropShadowEffect(this);
    shadow_->setBlurRadius(4);
    shadow_->setOffset(0, 1);
    setGraphicsEffect(shadow_);
    // Sets the first colour; the connection below covers later changes only.
    refreshShadow();
    connect(&AppearanceCenter::shared(), &AppearanceCenter::changed, this, &TQSaveCheckmark::refreshShadow);
}

void TQSaveCheckmark::refreshShadow() {
    shadow_->setColor(Palette::green().withOpacity(0.35).resolve(this));
}

QSize TQSaveCheckmark::sizeHint() const {
    return SymbolPainter::boxSize(kSymbolSize).toSize();
}

void TQSaveCheckmark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    SymbolPainter::paint(painter, rect(), "checkmark.circle.fill", kSymbolSize, Palette::green().resolve(this),
                         QFont::DemiBold);
}

}  // namespace tandro
