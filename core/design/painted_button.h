#pragma once

#include "core/design/design_color.h"

#include <QAbstractButton>
#include <QFont>
#include <QMarginsF>

#include <functional>
#include <optional>
#include <string>

class QPainter;

namespace tandro {

// The look of a label button: an optional symbol and a text side by side,
// padded, on an optional fill in a continuous rounded rectangle with an
// optional outline inside its edge.
struct ButtonLook {
    std::string symbol;  // empty: no symbol
    qreal symbolSize = 13;
    QString text;
    QFont font;
    DesignColor foreground = DesignColor(QColor(Qt::black));
    std::optional<DesignColor> background;
    std::optional<DesignColor> border;
    qreal spacing = 7;
    QMarginsF padding;
    qreal radius = 0;

    QSize size() const;
    void paint(QPainter& painter, const QRectF& bounds, const QWidget* widget) const;
};

// A plain (unstyled) button whose look is only what its painter draws, with a
// fixed size hint. Pressing it emits `clicked` like any button.
class PaintedButton : public QAbstractButton {
    Q_OBJECT

public:
    using Painter = std::function<void(QPainter& painter, const QRectF& bounds, const QWidget* button)>;

    PaintedButton(QSize size, Painter painter, QWidget* parent = nullptr);

    // A button that draws `look` at its own size; its text is the look's text.
    static PaintedButton* labelled(const ButtonLook& look, QWidget* parent = nullptr);
    void setLook(const ButtonLook& look);

    void setPainter(Painter painter);
    void setPreferredSize(QSize size);
    QSize sizeHint() const override { return size_; }
    QSize minimumSizeHint() const override { return size_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize size_;
    Painter painter_;
};

}  // namespace tandro
