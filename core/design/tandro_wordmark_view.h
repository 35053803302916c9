#pragma once

#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <array>

class QPainter;

namespace tandro {

// The product name in lower case, "tandro", in the system font at `fontSize`
// semibold with tight letter spacing (−0.025 × size) in `Palette::textPrimary`;
// red dots 0.13 × size across sit centred on its fifth and sixth letters.
class TandroWordmarkView : public QWidget {
    Q_OBJECT

public:
    static const QString& name();  // "tandro"

    // The three runs of text ("tand", "r", "o") side by side and the two dots,
    // in the word mark's own coordinates.
    struct Geometry {
        std::array<QString, 3> texts;
        std::array<QRectF, 3> runs;
        std::array<QRectF, 2> dots;
        QSizeF size;
    };
    static Geometry geometry(qreal fontSize);
    static QFont font(qreal fontSize);

    // Draws the word mark with its top-left corner at `origin`, in the colours of
    // `widget`'s window.
    static void paint(QPainter& painter, const QPointF& origin, qreal fontSize, const QWidget* widget);

    explicit TandroWordmarkView(qreal fontSize, QWidget* parent = nullptr);

    qreal fontSize() const { return fontSize_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal fontSize_;
};

}  // namespace tandro
