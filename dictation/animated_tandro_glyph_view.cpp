#include "dictation/animated_tandro_glyph_view.h"

#include "core/design/continuous_shape.h"
#include "core/design/palette.h"
#include "core/design/tandro_glyph_view.h"

#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace tandro {

namespace {
constexpr double kSpacing = 0.07;
constexpr double kDot = 0.2;
constexpr double kGlow = 0.04;
constexpr double kGlowOpacity = 0.7;
constexpr double kCornerRatio = 0.26;
}  // namespace

const AnimatedTandroGlyphView::Bars& AnimatedTandroGlyphView::bubbleBars() {
    static const Bars bars{{{0.34, 0.1}, {0.58, 0.0}, {0.58, 0.2}, {0.34, 0.08}}};
    return bars;
}

AnimatedTandroGlyphView::AnimatedTandroGlyphView(double size, bool isListening, Bars bars)
    : size_(size), isListening_(isListening), bars_(bars) {}

GlyphBar AnimatedTandroGlyphView::bar(int index) const {
    const Bar& spec = bars_[static_cast<std::size_t>(index)];
    return GlyphBar(size_, spec.ratio, isListening_, spec.delay);
}

std::array<QPointF, 4> AnimatedTandroGlyphView::barCentres() const {
    const double barWidth = GlyphBar::kWidthRatio * size_;
    const double gap = kSpacing * size_;
    const double rowWidth = 4 * barWidth + kDot * size_ + 4 * gap;
    double x = (size_ - rowWidth) / 2;
    std::array<QPointF, 4> centres;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i == 2) x += kDot * size_ + gap;
        centres[i] = QPointF(x + barWidth / 2, size_ / 2);
        x += barWidth + gap;
    }
    return centres;
}

QPointF AnimatedTandroGlyphView::dotCentre() const {
    const double barWidth = GlyphBar::kWidthRatio * size_;
    const double gap = kSpacing * size_;
    const double rowWidth = 4 * barWidth + kDot * size_ + 4 * gap;
    const double left = (size_ - rowWidth) / 2 + 2 * (barWidth + gap);
    return {left + kDot * size_ / 2, size_ / 2};
}

void AnimatedTandroGlyphView::paint(QPainter& painter, const QPointF& origin, double sinceListeningBegan,
                                    const QWidget* widget) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(origin);

    const double radius = std::round(kCornerRatio * size_);
    painter.fillPath(ContinuousShape::roundedRect(QRectF(0, 0, size_, size_), radius),
                     Palette::colorFromHex(QString::fromLatin1(TandroGlyphView::kTileHex)));

    const auto centres = barCentres();
    for (int i = 0; i < 4; ++i) bar(i).paint(painter, centres[static_cast<std::size_t>(i)], sinceListeningBegan);

    // The dot with its red glow, fading out over about twice the glow radius.
    const QColor red = Palette::red().resolve(widget);
    const QPointF dot = dotCentre();
    const double dotRadius = kDot * size_ / 2;
    const double glow = kGlow * size_;
    const double reach = dotRadius + 2 * glow;
    QRadialGradient gradient(dot, reach);
    QColor inner = red;
    inner.setAlphaF(static_cast<float>(kGlowOpacity));
    QColor outer = red;
    outer.setAlpha(0);
    gradient.setColorAt(0, inner);
    gradient.setColorAt(std::max(0.0, (dotRadius - glow) / reach), inner);
    gradient.setColorAt(1, outer);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(dot, reach, reach);
    painter.setBrush(red);
    painter.drawEllipse(dot, dotRadius, dotRadius);
    painter.restore();
}

}  // namespace tandro
