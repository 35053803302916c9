/*
 * Turns a symbol name into a filled glyph outline, on a caller's painter or in a pixmap or icon of
 * its own. All drawing ends in `paint`, which looks the name up and fills the outline as a path,
 * so that a stroke can thicken it.
 */
#include "core/design/symbol_painter.h"

#include "core/design/design_fonts.h"
#include "core/design/symbol_table.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tandro {

namespace {

// Outline thickening per weight, as a fraction of the symbol size.
qreal strokeFraction(QFont::Weight weight) {
    // Tested from the heaviest down, so a weight between two steps takes the lower one: ExtraBold
    // gets 0.07, Normal gets nothing.
    if (weight >= QFont::Bold) return 0.07;
    if (weight >= QFont::DemiBold) return 0.045;
    if (weight >= QFont::Medium) return 0.025;
    return 0.0;
}

}  // namespace

QSizeF SymbolPainter::boxSize(qreal size) {
    const qreal side = std::ceil(QFontMetricsF(DesignFonts::symbol(size)).height());
    return {side, side};
}

bool SymbolPainter::paint(QPainter& painter, const QRectF& box, std::string_view symbol, qreal size,
                          const QColor& color, QFont::Weight weight) {
    const auto glyph = SymbolTable::glyph(symbol);
    if (!glyph) return false;
    const QFont font = DesignFonts::symbol(size);
    const QFontMetricsF metrics(font);
    const QString text{QChar(*glyph)};

    // Centre the glyph's em box (advance by ascent + descent) in `box`.
    const qreal width = metrics.horizontalAdvance(text);
    const qreal height = metrics.ascent() + metrics.descent();
    // `addText` places text by its baseline, so the ascent is added to the em box's top: with
    // ascent 18, descent 2 and a centre at y 12, the baseline is 12 - 10 + 18 = 20.
    const QPointF baseline(box.center().x() - width / 2, box.center().y() - height / 2 + metrics.ascent());

    QPainterPath path;
    path.addText(baseline, font, text);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, color);
    // The pen straddles the outline, so half its width grows outward: bold at size 20 gets a 1.4
    // pen and gains 0.7 on each side.
    if (const qreal stroke = strokeFraction(weight) * size; stroke > 0) {
        painter.strokePath(path, QPen(color, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    painter.restore();
    return true;
}

QPixmap SymbolPainter::pixmap(std::string_view symbol, qreal size, const QColor& color, QFont::Weight weight,
                              qreal devicePixelRatio) {
    if (!SymbolTable::glyph(symbol)) return {};
    const QSizeF logical = boxSize(size);
    QPixmap pixmap((logical * devicePixelRatio).toSize());
    // Set before the painter opens, so `paint` works in logical units: at ratio 2, a side of 20
    // covers 40 device pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new QPixmap starts with undefined contents, so it is cleared first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, QRectF(QPointF(0, 0), logical), symbol, size, color, weight);
    return pixmap;
}

QIcon SymbolPainter::icon(std::string_view symbol, qreal size, const QColor& color, QFont::Weight weight) {
    if (!SymbolTable::glyph(symbol)) return {};
    QIcon icon;
    icon.addPixmap(pixmap(symbol, size, color, weight, 1.0));
    icon.addPixmap(pixmap(symbol, size, color, weight, 2.0));
    return icon;
}

}  // namespace tandro
