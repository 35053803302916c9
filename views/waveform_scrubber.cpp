/*
 * Draws the waveform bars, hover label and thumb, and turns pointer events into seeks. Mouse
 * events are shifted into control coordinates, which leave out the overhang, and then go to the
 * drag or hover handler depending on dragging_. Both handlers set hoverProgress_, which paintEvent
 * reads for the label and the vertical line, but only a drag calls onSeek_. A seek does not move
 * the thumb by itself: progress_ changes only through setProgress. The static helpers hold the
 * geometry, so painting and hit testing share the same width.
 */
#include "views/waveform_scrubber.h"

#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/palette.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tandro {

WaveformScrubber::WaveformScrubber(double progress, double duration, std::vector<double> heights,
                                   SeekHandler onSeek, int barCount, QWidget* parent)
    : QWidget(parent),
      progress_(progress),
      duration_(duration),
      heights_(std::move(heights)),
      onSeek_(std::move(onSeek)),
      barCount_(std::max(barCount, 1)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, Qt sends move events only while a button is held, and hovering would show
    // nothing.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kHeight + kOverhang);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void WaveformScrubber::setProgress(double progress) {
    if (progress == progress_) return;
    progress_ = progress;
    update();
}

void WaveformScrubber::setDuration(double duration) {
    duration_ = duration;
    update();
}

void WaveformScrubber::setHeights(std::vector<double> heights) {
    heights_ = std::move(heights);
    update();
}

QString WaveformScrubber::hoverLabel(double fraction, double duration) {
    const double t = fraction * duration;
    // Half of 7384 seconds is 3692, shown as "61:32". A product that is not finite reads "00:00",
    // as casting it to an integer would be undefined.
    const long long n = std::isfinite(t) ? static_cast<long long>(std::trunc(t)) : 0;
    return QString::asprintf("%02lld:%02lld", n / 60, n % 60);
}

bool WaveformScrubber::isBarPlayed(int k, double progress, int barCount) {
    // The comparison is strict: at progress 0.5 of 120 bars, bar 59 is played, while bar 60,
    // starting exactly at 0.5, is not.
    return progress > static_cast<double>(k) / barCount;
}

QRectF WaveformScrubber::barRect(int k, QSizeF size, const std::vector<double>& heights, int barCount) {
    // A control 480 wide with 120 bars has 238 taken by gaps, leaving about 2.02 for each bar.
    const qreal width = (size.width() - (barCount - 1) * kBarSpacing) / barCount;
    const double h = k >= 0 && static_cast<std::size_t>(k) < heights.size() ? heights[k] : 0.0;
    // The tallest bar is 81.6 of the 96 points; a height below about 0.049 is drawn at the minimum
    // of 4.
    const qreal height = std::max(size.height() * 0.85 * (std::isfinite(h) ? h : 0.0), kMinimumBarHeight);
    const qreal x = k * (width + kBarSpacing);
    // In a control narrower than its gaps the computed width is negative. It still sets the step
    // in x, but the rectangle gets width 0.
    return QRectF(x, (size.height() - height) / 2, std::max<qreal>(width, 0), height);
}

double WaveformScrubber::fractionAt(qreal x, qreal width) {
    if (width <= 0) return 0;
    return std::clamp(x / width, 0.0, 1.0);
}

qreal WaveformScrubber::hoverLabelCenterX(double fraction, qreal width) {
    // At width 480 a fraction of 0.01 gives 4.8, moved to 20. Below a width of 40 the two limits
    // cross and the left one wins, a case std::clamp does not permit.
    return std::max(kLabelInset, std::min(width * fraction, width - kLabelInset));
}

void WaveformScrubber::handleDrag(QPointF location) {
    const double p = fractionAt(location.x(), controlSize().width());
    hoverProgress_ = p;
    update();
    // The callback runs last, after the label's state is updated, so a handler that calls
    // setProgress finds the widget consistent.
    if (onSeek_) onSeek_(p);
}

void WaveformScrubber::endDrag() {
    hoverProgress_.reset();
    update();
}

void WaveformScrubber::handleHover(std::optional<QPointF> location) {
    if (location) {
        hoverProgress_ = fractionAt(location->x(), controlSize().width());
    } else {
        hoverProgress_.reset();
    }
    update();
}

QSizeF WaveformScrubber::controlSize() const {
    return QSizeF(std::max(0, width() - 2 * kOverhang), kHeight);
}

QPointF WaveformScrubber::toControl(QPointF widgetPoint) const {
    // Only x shifts, because the overhang lies left, right and below, not above.
    return widgetPoint - QPointF(kOverhang, 0);
}

QSize WaveformScrubber::sizeHint() const {
    return QSize(480 + 2 * kOverhang, kHeight + kOverhang);
}

QSize WaveformScrubber::minimumSizeHint() const {
    // Leaves a control 40 wide, just enough for both label insets to meet in the middle.
    return QSize(static_cast<int>(2 * kLabelInset + 2 * kOverhang), kHeight + kOverhang);
}

void WaveformScrubber::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Draw in the control's own coordinates; the margin around it lets the
    // thumb show whole at the ends.
    painter.translate(kOverhang, 0);
    const QSizeF size = controlSize();
    const qreal w = size.width();
    const qreal h = size.height();

    const QColor played = Palette::accent().resolve(this);
    const QColor unplayed = Palette::border().withOpacity(0.6).resolve(this);
    for (int k = 0; k < barCount_; ++k) {
        const QRectF bar = barRect(k, size, heights_, barCount_);
        painter.fillPath(ContinuousShape::capsule(bar), isBarPlayed(k, progress_, barCount_) ? played : unplayed);
    }

    if (hoverProgress_) {
        const double p = *hoverProgress_;
        const QFont font = DesignFonts::monospaced(10.5, QFont::DemiBold);
        const QString label = hoverLabel(p, duration_);
        const QFontMetricsF metrics(font);
        const QSizeF box(metrics.horizontalAdvance(label) + 14, metrics.height() + 4);
        const QRectF labelRect(QPointF(hoverLabelCenterX(p, w) - box.width() / 2, 14 - box.height() / 2), box);
        painter.fillPath(ContinuousShape::roundedRect(labelRect, 4), Palette::textPrimary().resolve(this));
        painter.setFont(font);
        painter.setPen(Palette::surface().resolve(this));
        painter.drawText(labelRect, Qt::AlignCenter, label);
        painter.fillRect(QRectF(w * p - 0.75, 0, 1.5, h), Palette::accent().withOpacity(0.4).resolve(this));
    }

    // The centre sits 4 above the control's bottom edge, so the thumb reaches 3 below it and the
    // shadow 3 more, within the overhang of 8. Drawn last, it covers the bars and the hover line.
    const QRectF thumb(w * progress_ - kThumbSize / 2, h - 4 - kThumbSize / 2, kThumbSize, kThumbSize);
    painter.save();
    painter.setPen(Qt::NoPen);
    for (int i = 3; i >= 1; --i) {  // a soft shadow of about 3 points
        // Each layer has alpha 15. They overlap, so the shadow is darkest next to the thumb and
        // fades outwards.
        painter.setBrush(QColor(0, 0, 0, static_cast<int>(0.18 * 255 / 3)));
        painter.drawEllipse(thumb.adjusted(-i, -i, i, i));
    }
    painter.setBrush(Qt::white);
    painter.drawEllipse(thumb);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Palette::accent().resolve(this), 2));
    // The 2-point pen straddles its path; insetting by 1 keeps the ring inside the thumb's 14
    // points.
    painter.drawEllipse(thumb.adjusted(1, 1, -1, -1));
    painter.restore();
}

void WaveformScrubber::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragging_ = true;
    handleDrag(toControl(event->position()));
}

void WaveformScrubber::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        // While the button is held Qt keeps sending moves from outside the widget, and fractionAt
        // clamps them to the ends.
        handleDrag(toControl(event->position()));
    } else {
        handleHover(toControl(event->position()));
    }
}

void WaveformScrubber::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button during a drag does not end it.
    if (event->button() != Qt::LeftButton || !dragging_) return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    endDrag();
}

void WaveformScrubber::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // During a drag the label stays when the pointer leaves; the release clears it.
    if (!dragging_) handleHover(std::nullopt);
}

}  // namespace tandro
