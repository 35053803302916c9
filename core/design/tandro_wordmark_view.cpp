/*
 * Draws a word as three runs of text, with a dot on each of the last two. `geometry` measures the
 * runs with the same font that `paint` sets, so the dots land on their letters. The widget takes
 * its size hint from that geometry and centres the mark vertically.
 */
#include "core/design/tandro_wordmark_view.h"

#include "core/design/design_fonts.h"
#include "core/design/palette.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tandro {

namespace {
// Both are fractions of the font size.
constexpr qreal kTracking = -0.025;
constexpr qreal kDot = 0.13;
}  // namespace

const QString& TandroWordmarkView::name() {
    static const QString text = QStringLiteral("tandro");
    return text;
}

QFont TandroWordmarkView::font(qreal fontSize) {
    QFont font = DesignFonts::system(fontSize, QFont::DemiBold);
    // Absolute spacing is in pixels, so it is scaled here: at size 40 the letters move 1 closer
    // together.
    font.setLetterSpacing(QFont::AbsoluteSpacing, kTracking * fontSize);
    return font;
}

TandroWordmarkView::Geometry TandroWordmarkView::geometry(qreal fontSize) {
    Geometry g;
    // The last two letters get runs of their own so that their boxes give the dots' centres. The
    // positions fit a name of six letters and must change with it.
    g.texts = {name().left(4), name().mid(4, 1), name().mid(5, 1)};
    const QFontMetricsF metrics(font(fontSize));
    const qreal height = metrics.height();
    qreal x = 0;
    for (std::size_t i = 0; i < g.texts.size(); ++i) {
        const qreal width = metrics.horizontalAdvance(g.texts[i]);
        g.runs[i] = QRectF(x, 0, width, height);
        x += width;
    }
    const qreal d = kDot * fontSize;
    // The first run has no dot, so dot `i` belongs to run `i + 1`. It is centred in the line's
    // full height, not on the letter's ink.
    for (std::size_t i = 0; i < 2; ++i) {
        const QPointF center = g.runs[i + 1].center();
        g.dots[i] = QRectF(center.x() - d / 2, center.y() - d / 2, d, d);
    }
    g.size = QSizeF(x, height);
    return g;
}

void TandroWordmarkView::paint(QPainter& painter, const QPointF& origin, qreal fontSize, const QWidget* widget) {
    const Geometry g = geometry(fontSize);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(origin);
    painter.setFont(font(fontSize));
    painter.setPen(Palette::textPrimary().resolve(widget));
    for (std::size_t i = 0; i < g.texts.size(); ++i) {
        // A run is only as wide as its advance, and ink may reach past that, so clipping is off.
        painter.drawText(g.runs[i], Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, g.texts[i]);
    }
    // Without this the dots would be outlined in the text colour.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::red().resolve(widget));
    for (const QRectF& dot : g.dots) painter.drawEllipse(dot);
    painter.restore();
}

TandroWordmarkView::TandroWordmarkView(qreal fontSize, QWidget* parent) : QWidget(parent), fontSize_(fontSize) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TandroWordmarkView::sizeHint() const {
    const QSizeF size = geometry(fontSize_).size;
    return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

void TandroWordmarkView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSizeF size = geometry(fontSize_).size;
    paint(painter, QPointF(0, (height() - size.height()) / 2), fontSize_, this);
}

}  // namespace tandro
