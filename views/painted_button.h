#pragma once

#include <QAbstractButton>

#include <functional>

class QPainter;

namespace tandro {

// A plain (unstyled) button whose look is only what its painter draws, with a
// fixed size hint. Pressing it emits `clicked` like any button.
class PaintedButton : public QAbstractButton {
    Q_OBJECT

public:
    using Painter = std::function<void(QPainter& painter, const QRectF& bounds, const QWidget* button)>;

    PaintedButton(QSize size, Painter painter, QWidget* parent = nullptr);

    void setPainter(Painter painter);
    void setPreferredSize(QSize size);
    QSize sizeHint() const override { return size_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize size_;
    Painter painter_;
};

}  // namespace tandro
