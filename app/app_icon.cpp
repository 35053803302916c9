#include "app/app_icon.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tandro {

AppIcon::Geometry AppIcon::geometry(qreal s) {
    Geometry g;
    g.background = QRectF(0, 0, s, s);
    g.backgroundRadius = 0.22 * s;
    const qreal w = 0.07 * s;
    const qreal shortHeight = 0.34 * s;
    const qreal tallHeight = 0.58 * s;
    const qreal d = 0.2 * s;
    const qreal x0 = (s - (d + 8 * w)) / 2;
    const qreal mid = s / 2;
    auto bar = [&](qreal x, qreal height) { return QRectF(x, mid - height / 2, w, height); };
    g.bars = {bar(x0, shortHeight), bar(x0 + 2 * w, tallHeight), bar(x0 + 5 * w + d, tallHeight),
              bar(x0 + 7 * w + d, shortHeight)};
    g.barRadius = w / 2;
    g.dot = QRectF(x0 + 4 * w, mid - d / 2, d, d);
    g.glowBlur = 0.05 * s;
    return g;
}

namespace {

// A soft halo of `color` around the circle `dot`: rings that fade out over
// `blur`, standing in for a blurred shadow.
void paintGlow(QPainter& painter, const QRectF& dot, qreal blur, const QColor& color) {
    const QPointF centre = dot.center();
    const qreal radius = dot.width() / 2;
    const qreal outer = radius + blur;
    QRadialGradient gradient(centre, outer);
    QColor inner = color;
    QColor clear = color;
    clear.setAlpha(0);
    // Full glow up to the dot's edge, then a fall-off shaped like a Gaussian tail.
    gradient.setColorAt(0.0, inner);
    gradient.setColorAt(radius / outer, inner);
    constexpr int kSteps = 6;
    for (int i = 1; i <= kSteps; ++i) {
        const qreal t = static_cast<qreal>(i) / kSteps;
        QColor c = color;
        c.setAlphaF(color.alphaF() * std::exp(-4.0 * t * t));
        gradient.setColorAt((radius + t * blur) / outer, i == kSteps ? clear : c);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(centre, outer, outer);
}

}  // namespace

QImage makeAppIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (size <= 0) return image;
    const AppIcon::Geometry g = AppIcon::geometry(size);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    painter.setBrush(AppIcon::backgroundColor());
    painter.drawRoundedRect(g.background, g.backgroundRadius, g.backgroundRadius);

    auto paintBar = [&](const QRectF& bar) {
        painter.setBrush(AppIcon::barColor());
        painter.drawRoundedRect(bar, g.barRadius, g.barRadius);
    };
    paintBar(g.bars[0]);
    paintBar(g.bars[1]);

    // Only the dot glows: its halo is drawn with it, before the right-hand bars.
    paintGlow(painter, g.dot, g.glowBlur, AppIcon::glowColor());
    painter.setBrush(AppIcon::dotColor());
    painter.drawEllipse(g.dot);

    paintBar(g.bars[2]);
    paintBar(g.bars[3]);
    return image;
}

}  // namespace tandro
