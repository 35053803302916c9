/*
 * Draws the glyph from the still glyph's geometry, tile and dot, with a `GlyphBar` standing at
 * each of its four bar positions. Each paint derives the geometry from the size and builds the
 * bars afresh from their ratio and delay, so no animation state is kept between frames: the caller
 * passes in the elapsed time.
 */
#include "dictation/animated_tandro_glyph_view.h"

#include "core/design/tandro_glyph_view.h"

#include <QPainter>

namespace tandro {

const AnimatedTandroGlyphView::Bars& AnimatedTandroGlyphView::bubbleBars() {
    static const Bars bars{{{0.34, 0.1}, {0.58, 0.0}, {0.58, 0.2}, {0.34, 0.08}}};
    return bars;
}

AnimatedTandroGlyphView::AnimatedTandroGlyphView(double size, bool isListening, Bars bars)
    : size_(size), isListening_(isListening), bars_(bars) {}

// `index` must be 0 to 3, since the array access is unchecked.
GlyphBar AnimatedTandroGlyphView::bar(int index) const {
    const Bar& spec = bars_[static_cast<std::size_t>(index)];
    return GlyphBar(size_, spec.ratio, isListening_, spec.delay);
}

std::array<QPointF, 4> AnimatedTandroGlyphView::barCentres() const {
    // The bars stand where the still glyph's do; only their heights move.
    const TandroGlyphView::Geometry g = TandroGlyphView::geometry(size_);
    std::array<QPointF, 4> centres;
    for (std::size_t i = 0; i < 4; ++i) centres[i] = QPointF(g.bars[i].center().x(), size_ / 2);
    return centres;
}

QPointF AnimatedTandroGlyphView::dotCentre() const {
    return TandroGlyphView::geometry(size_).dot.center();
}

void AnimatedTandroGlyphView::paint(QPainter& painter, const QPointF& origin, double sinceListeningBegan,
                                    const QWidget* widget) const {
    const TandroGlyphView::Geometry g = TandroGlyphView::geometry(size_);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // From here the tile's corner is (0, 0), which is what the geometry and `barCentres` are
    // relative to.
    painter.translate(origin);
    TandroGlyphView::paintTile(painter, size_, g);
    const auto centres = barCentres();
    for (int i = 0; i < 4; ++i) bar(i).paint(painter, centres[static_cast<std::size_t>(i)], sinceListeningBegan);
    TandroGlyphView::paintDot(painter, g, widget);
    painter.restore();
}

}  // namespace tandro
