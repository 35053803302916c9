/*
 * Draws a square mark from fractions of its side. `geometry` turns the side into rectangles, and
 * `paint` draws them from back to front: the tile, the bars, then the dot, whose glow therefore
 * lies over the bars. The drawing is static, so another view can paint the mark without creating
 * this widget, which only adds a whole-pixel frame.
 */
#include "core/design/tandro_glyph_view.h"

#include "core/design/continuous_shape.h"
#include "core/design/palette.h"

#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace tandro {

namespace {
// Fractions of the glyph's side, except the glow's opacity, which is an alpha value.
constexpr qreal kBarWidth = 0.07;
constexpr qreal kShortBar = 0.34;
constexpr qreal kTallBar = 0.58;
constexpr qreal kDot = 0.2;
constexpr qreal kGap = 0.07;
constexpr qreal kGlow = 0.04;
constexpr qreal kGlowOpacity = 0.7;
}  // namespace

TandroGlyphView::Geometry TandroGlyphView::geometry(qreal s) {
    Geometry g{};
    g.cornerRadius = std::round(0.26 * s);  // halves away from zero
    // Four bars, the dot and the four gaps between these five pieces take 0.28 + 0.2 + 0.28 = 0.76
    // of the side, which leaves 0.12 free at the left and right.
    const qreal markWidth = 4 * kBarWidth * s + kDot * s + 4 * kGap * s;
    qreal x = (s - markWidth) / 2;
    const qreal centerY = s / 2;
    const qreal heights[4] = {kShortBar, kTallBar, kTallBar, kShortBar};
    for (int i = 0; i < 4; ++i) {
        // The dot takes its place before the third bar and moves `x` on, so two bars stand on
        // either side of it.
        if (i == 2) {
            g.dot = QRectF(x, centerY - kDot * s / 2, kDot * s, kDot * s);
            x += kDot * s + kGap * s;
        }
        const qreal h = heights[i] * s;
        g.bars[static_cast<std::size_t>(i)] = QRectF(x, centerY - h / 2, kBarWidth * s, h);
        x += kBarWidth * s + kGap * s;
    }
    g.glowRadius = kGlow * s;
    return g;
}

void TandroGlyphView::paint(QPainter& painter, const QPointF& origin, qreal size, const QWidget* widget) {
    const Geometry g = geometry(size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(origin);
    paintTile(painter, size, g);
    for (const QRectF& bar : g.bars) painter.fillPath(ContinuousShape::capsule(bar), Qt::white);
    paintDot(painter, g, widget);
    painter.restore();
}

void TandroGlyphView::paintTile(QPainter& painter, qreal size, const Geometry& g) {
    painter.fillPath(ContinuousShape::roundedRect(QRectF(0, 0, size, size), g.cornerRadius),
                     Palette::colorFromHex(QString::fromLatin1(kTileHex)));
}

void TandroGlyphView::paintDot(QPainter& painter, const Geometry& g, const QWidget* widget) {
    // The dot's glow: the red fading out over about twice the blur radius.
    const QColor red = Palette::red().resolve(widget);
    const qreal radius = g.dot.width() / 2;
    const qreal reach = radius + 2 * g.glowRadius;
    QRadialGradient glow(g.dot.center(), reach);
    QColor inner = red;
    inner.setAlphaF(static_cast<float>(kGlowOpacity));
    QColor outer = red;
    outer.setAlpha(0);
    glow.setColorAt(0, inner);
    // Stops are fractions of the reach. At side 100 the dot's radius is 10 and the glow's 4, so
    // the reach is 18 and the colour holds up to 6 / 18, a third of the way, before it fades.
    glow.setColorAt(std::max<qreal>(0, (radius - g.glowRadius) / reach), inner);
    glow.setColorAt(1, outer);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(g.dot.center(), reach, reach);

    painter.setBrush(red);
    painter.drawEllipse(g.dot);
}

TandroGlyphView::TandroGlyphView(qreal size, QWidget* parent) : QWidget(parent), size_(size) {
    setAttribute(Qt::WA_TranslucentBackground);
    // `sizeHint` reads `size_`, which the initialiser list has already set.
    setFixedSize(sizeHint());
}

QSize TandroGlyphView::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void TandroGlyphView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Centred in the whole-pixel frame.
    const qreal offset = (width() - size_) / 2;
    // A size of 28.5 in a frame of 29 is moved by 0.25; the frame is square, so one offset serves
    // both axes.
    paint(painter, QPointF(offset, offset), size_, this);
}

}  // namespace tandro
