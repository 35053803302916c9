#pragma once

#include "core/design/design_color.h"

#include <QAbstractButton>

#include <string>

namespace tandro {

// A borderless button that is only one system symbol at a point size in a
// design colour, sized to the symbol's box. It never takes the keyboard focus.
class SymbolButton : public QAbstractButton {
    Q_OBJECT

public:
    SymbolButton(std::string symbol, qreal size, DesignColor color, QWidget* parent = nullptr);

    const std::string& symbol() const { return symbol_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    qreal size_;
    DesignColor color_;
};

}  // namespace tandro
