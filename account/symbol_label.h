#pragma once

#include "core/design/design_color.h"

#include <QFont>
#include <QWidget>

#include <string>

namespace tandro {

// One system symbol drawn in a design colour that follows the window's
// appearance; the widget is the symbol's own square unless given a larger box.
class SymbolLabel : public QWidget {
    Q_OBJECT

public:
    SymbolLabel(std::string symbol, qreal size, DesignColor color, QFont::Weight weight = QFont::Normal,
                QWidget* parent = nullptr);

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
