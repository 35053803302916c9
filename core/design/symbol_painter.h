#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>

#include <string_view>

class QPainter;

namespace tandro {

// Draws the system symbols of `SymbolTable` with the icon font. A symbol "at
// size N" is the glyph for text of N points; `weight` thickens the outline the
// way a heavier text weight would. Unknown names draw nothing.
class SymbolPainter {
public:
    SymbolPainter() = delete;

    // The square a symbol of `size` occupies.
    static QSizeF boxSize(qreal size);

    // Draws `symbol` centred in `box`; answers false (drawing nothing) for a name
    // the symbol table does not know.
    static bool paint(QPainter& painter, const QRectF& box, std::string_view symbol, qreal size,
                      const QColor& color, QFont::Weight weight = QFont::Normal);

    // The symbol alone, on a transparent square of `boxSize(size)` logical pixels
    // at `devicePixelRatio`. A null pixmap for an unknown name.
    static QPixmap pixmap(std::string_view symbol, qreal size, const QColor& color,
                          QFont::Weight weight = QFont::Normal, qreal devicePixelRatio = 1.0);
    // The same as an icon (with a 2x variant for high-resolution screens); a null
    // icon for an unknown name.
    static QIcon icon(std::string_view symbol, qreal size, const QColor& color,
                      QFont::Weight weight = QFont::Normal);
};

}  // namespace tandro
