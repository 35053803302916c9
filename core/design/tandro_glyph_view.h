#pragma once

#include <QRectF>
#include <QWidget>

#include <array>

class QPainter;

namespace tandro {

// The product's square symbol, drawn from its size alone: a dark tile (#1B1C1F
// in both appearances, corner radius 0.26 × size rounded) with four white bars
// and a glowing red dot between them, all proportional to the size.
class TandroGlyphView : public QWidget {
    Q_OBJECT

public:
    // The tile's colour, the same in light and dark appearance.
    static constexpr const char* kTileHex = "#1B1C1F";

    // The pieces of a glyph of side `size`, in its own coordinates.
    struct Geometry {
        qreal cornerRadius;
        std::array<QRectF, 4> bars;  // left to right
        QRectF dot;
        qreal glowRadius;
    };
    static Geometry geometry(qreal size);

    // Draws a glyph of side `size` with its top-left corner at `origin`, in the
    // colours of `widget`'s window (used for the red of the dot).
    static void paint(QPainter& painter, const QPointF& origin, qreal size, const QWidget* widget);
    // The pieces `paint` draws below and above the bars, in the glyph's own
    // coordinates: the tile, and the red dot with its glow.
    static void paintTile(QPainter& painter, qreal size, const Geometry& geometry);
    static void paintDot(QPainter& painter, const Geometry& geometry, const QWidget* widget);

    explicit TandroGlyphView(qreal size, QWidget* parent = nullptr);

    qreal glyphSize() const { return size_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal size_;
};

}  // namespace tandro
