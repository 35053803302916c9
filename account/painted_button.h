#pragma once

#include <QAbstractButton>

#include <functional>

namespace tandro {

// A plain button that draws itself through a function: the views' custom
// buttons (tiles, chips, icon-only buttons) differ only in what they draw.
// The function gets the button so it can look at its hover, pressed and
// enabled state.
class PaintedButton : public QAbstractButton {
    Q_OBJECT

public:
    using Painter = std::function<void(QPainter& painter, const QRectF& bounds, const PaintedButton& button)>;

    PaintedButton(QSize size, Painter painter, QWidget* parent = nullptr);

    void setPainter(Painter painter);
    void setPreferredSize(QSize size);
    bool isHovered() const { return hovered_; }

    QSize sizeHint() const override { return size_; }
    QSize minimumSizeHint() const override { return size_; }

signals:
    void hoverChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QSize size_;
    Painter painter_;
    bool hovered_ = false;
};

}  // namespace tandro
