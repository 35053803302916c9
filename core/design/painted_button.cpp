/*
 * Measures and paints a button made of an optional symbol followed by an optional text, and
 * provides a button widget whose whole appearance comes from a stored callable. A look handed to
 * the widget sets its text and size and is captured by that callable, so later painting works from
 * its own copy. Measuring and painting repeat the same width arithmetic, so a change to one has to
 * be made in the other. Colours are resolved during each paint, which is why an appearance change
 * only needs to request a repaint.
 */
#include "core/design/painted_button.h"

#include "core/design/appearance_center.h"
#include "core/design/continuous_shape.h"
#include "core/design/symbol_painter.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace tandro {

QSize ButtonLook::size() const {
    const QFontMetricsF metrics(font);
    qreal width = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
    qreal height = text.isEmpty() ? 0 : metrics.height();
    // The gap counts only when both parts exist: a symbol box 16 wide, a spacing of 7 and a text
    // 40 wide give 63 before padding.
    if (!symbol.empty()) {
        const QSizeF box = SymbolPainter::boxSize(symbolSize);
        width += box.width() + (text.isEmpty() ? 0 : spacing);
        height = std::max(height, box.height());
    }
    // Rounded up, since truncating fractional font metrics could leave the widget narrower than
    // its content.
    return QSize(static_cast<int>(std::ceil(width + padding.left() + padding.right())),
                 static_cast<int>(std::ceil(height + padding.top() + padding.bottom())));
}

void ButtonLook::paint(QPainter& painter, const QRectF& bounds, const QWidget* widget) const {
    if (background) painter.fillPath(ContinuousShape::roundedRect(bounds, radius), background->resolve(widget));
    if (border) {
        // A pen of width 1 straddles its path, so moving the path in by 0.5 keeps the whole line
        // within the bounds. The radius shrinks by the same amount to stay parallel, and stops at
        // 0 for square corners.
        painter.strokePath(ContinuousShape::roundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), std::max<qreal>(0, radius - 0.5)),
                           QPen(border->resolve(widget), 1));
    }
    const QColor color = foreground.resolve(widget);
    const QFontMetricsF metrics(font);
    const qreal textWidth = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
    const QSizeF box = symbol.empty() ? QSizeF() : SymbolPainter::boxSize(symbolSize);
    const qreal contentWidth = box.width() + textWidth + (!symbol.empty() && !text.isEmpty() ? spacing : 0);
    // The content is centred in whatever bounds it gets; the padding matters only through
    // `size()`.
    qreal x = bounds.center().x() - contentWidth / 2;
    if (!symbol.empty()) {
        SymbolPainter::paint(painter, QRectF(QPointF(x, bounds.center().y() - box.height() / 2), box), symbol,
                             symbolSize, color);
        x += box.width() + spacing;
    }
    if (!text.isEmpty()) {
        painter.setFont(font);
        painter.setPen(color);
        // The extra unit of width is slack, so that rounding of the measured advance does not cut
        // the last glyph.
        painter.drawText(QRectF(x, bounds.top(), textWidth + 1, bounds.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         text);
    }
}

PaintedButton* PaintedButton::labelled(const ButtonLook& look, QWidget* parent) {
    auto* button = new PaintedButton(QSize(), nullptr, parent);
    button->setLook(look);
    return button;
}

void PaintedButton::setLook(const ButtonLook& look) {
    setText(look.text);
    setPreferredSize(look.size());
    setPainter([look](QPainter& painter, const QRectF& bounds, const QWidget* widget) {
        look.paint(painter, bounds, widget);
    });
}

PaintedButton::PaintedButton(QSize size, Painter painter, QWidget* parent)
    : QAbstractButton(parent), size_(size), painter_(std::move(painter)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);  // reachable by keyboard, never taken by a click
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&AppearanceCenter::shared(), &AppearanceCenter::changed, this, qOverload<>(&QWidget::update));
}

void PaintedButton::setPainter(Painter painter) {
    painter_ = std::move(painter);
    update();
}

void PaintedButton::setPreferredSize(QSize size) {
    size_ = size;
    // Makes the surrounding layout read the size hint again; `update()` alone would repaint at the
    // old size.
    updateGeometry();
    update();
}

void PaintedButton::paintEvent(QPaintEvent*) {
    if (!painter_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter_(painter, QRectF(rect()), this);
}

}  // namespace tandro
