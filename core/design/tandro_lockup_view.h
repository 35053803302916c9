#pragma once

#include <QRectF>
#include <QSizeF>
#include <QWidget>

namespace tandro {

// The product's symbol and name side by side, centred on each other vertically,
// 0.32 × the symbol's size apart: the form the windows show.
class TandroLockupView : public QWidget {
    Q_OBJECT

public:
    struct Geometry {
        QRectF glyph;
        QRectF wordmark;
        QSizeF size;
    };
    static Geometry geometry(qreal glyphSize, qreal fontSize);

    TandroLockupView(qreal glyphSize, qreal fontSize, QWidget* parent = nullptr);

    qreal glyphSize() const { return glyphSize_; }
    qreal fontSize() const { return fontSize_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal glyphSize_;
    qreal fontSize_;
};

}  // namespace tandro
