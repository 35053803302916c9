#pragma once

#include "core/design/design_color.h"

#include <QFont>
#include <QWidget>

#include <string>

namespace tandro {

// One system symbol at a point size in a design colour, painted with the icon
// font; the colour follows the window's appearance.
class SymbolView : public QWidget {
    Q_OBJECT

public:
    SymbolView(std::string symbol, qreal size, DesignColor color, QWidget* parent = nullptr,
               QFont::Weight weight = QFont::Normal);

    const std::string& symbol() const { return symbol_; }
    void setSymbol(std::string symbol);
    void setColor(const DesignColor& color);
    // Moves the symbol down by `top` within the widget.
    void setTopPadding(qreal top);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    qreal size_;
    DesignColor color_;
    QFont::Weight weight_;
    qreal top_ = 0;
};

}  // namespace tandro
