/*
 * Paints the bubble as a blend of two looks, the one being left and the one being entered, and
 * turns mouse input into taps and drags. `setState` stores both looks and the time of the change;
 * painting, bounds and the frame timer then derive everything from the clock, so no animation step
 * is stored. A frame tick calls `refresh`, which repaints, reports changed bounds and stops the
 * timer once nothing moves. Geometry is worked out in the coordinates of the square, and painting
 * and hit tests shift it by the top-left of `contentBounds`.
 */
#include "dictation/dictation_bubble_view.h"

#include "core/design/design_easing.h"
#include "core/design/palette.h"
#include "dictation/animated_tandro_glyph_view.h"
#include "dictation/error_tooltip.h"
#include "dictation/pulse_ring.h"
#include "dictation/spinner_ring.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace tandro {

namespace {

using Case = DictationState::Case;

constexpr int kFrameMs = 16;

double lerp(double from, double to, double t) {
    return from + (to - from) * t;
}

QColor mix(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(static_cast<float>(lerp(from.redF(), to.redF(), t)),
                            static_cast<float>(lerp(from.greenF(), to.greenF(), t)),
                            static_cast<float>(lerp(from.blueF(), to.blueF(), t)),
                            static_cast<float>(lerp(from.alphaF(), to.alphaF(), t)));
}

// A soft shadow of a disc: black at `opacity`, blurred by `radius`, moved by `offset`.
void paintDiscShadow(QPainter& painter, const QPointF& centre, double discRadius, double opacity, double blur,
                     const QPointF& offset) {
    const QPointF c = centre + offset;
    painter.setPen(Qt::NoPen);
    if (blur <= 0) {
        painter.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity)));
        painter.drawEllipse(c, discRadius, discRadius);
        return;
    }
    // A Gaussian edge of deviation blur / 2, sampled at whole deviations.
    const double sigma = blur / 2;
    // The gradient ends three deviations outside the disc. For a disc radius of 24 and a blur of
    // 12, sigma is 6 and the reach 42, so the disc's own edge lies at 24 / 42 = 0.57 of the
    // gradient, at half the opacity.
    const double reach = discRadius + 3 * sigma;
    QRadialGradient gradient(c, reach);
    const struct {
        double at;
        double level;
    } stops[] = {{-2, 0.977}, {-1, 0.841}, {0, 0.5}, {1, 0.159}, {2, 0.023}, {3, 0.0}};
    gradient.setColorAt(0, QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity)));
    for (const auto& stop : stops) {
        const double position = (discRadius + stop.at * sigma) / reach;
        // With a small disc and a wide blur the inner stops fall at or beyond the centre, where
        // they would replace the full-opacity stop at 0 or lie outside the gradient's range.
        if (position <= 0) continue;
        gradient.setColorAt(std::min(1.0, position), QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity * stop.level)));
    }
    painter.setBrush(gradient);
    painter.drawEllipse(c, reach, reach);
}

}  // namespace

const DesignColor& DictationBubbleView::windowBackground() {
    static const DesignColor color(QColor(0x32, 0x32, 0x32), QColor(0xEC, 0xEC, 0xEC));
    return color;
}

const DesignColor& DictationBubbleView::thinMaterial() {
    static const DesignColor color(QColor(0x28, 0x28, 0x2A, 150), QColor(0xF6, 0xF6, 0xF6, 150));
    return color;
}

DictationBubbleView::Look DictationBubbleView::look(Case state) {
    switch (state) {
    case Case::idle:
        return {thinMaterial(), Palette::border(), 1.0, 0.78, 1.0, false, false, false};
    case Case::listening:
        return {windowBackground(), Palette::accent().withOpacity(0.32), 1.0, 1.0, 1.0, true, false, false};
    case Case::processing:
    case Case::polishing:
        return {windowBackground(), Palette::border(), 1.0, 1.0, 1.0, false, true, false};
    case Case::error:
        return {windowBackground(), Palette::red(), 1.5, 1.0, 0.5, false, false, true};
    }
    // Reached only by a value outside the enumerators, which gets the idle look.
    return look(Case::idle);
}

QString DictationBubbleView::helpText(Case state) {
    return state == Case::listening ? QStringLiteral("Tap to stop dictation") : QString();
}

// Processing and polishing count as running, so a tap stops them just as it stops listening.
BubbleTapAction DictationBubbleView::tapAction(const DictationState& state) {
    return state.is(Case::idle) || state.is(Case::error) ? BubbleTapAction::start : BubbleTapAction::stop;
}

DictationBubbleView::DictationBubbleView(double bubble, QWidget* parent)
    : QWidget(parent),
      bubble_(bubble),
      clock_([] { return std::chrono::steady_clock::now(); }),
      from_(look(Case::idle)),
      to_(look(Case::idle)),
      frames_(new QTimer(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // A click on the bubble must not give it the keyboard focus.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(false);
    frames_->setInterval(kFrameMs);
    connect(frames_, &QTimer::timeout, this, &DictationBubbleView::refresh);
    // Needs `from_` and `to_` already set, since the bounds depend on whether either look has a
    // note. Without this first value the next `checkBounds` would report a change that never
    // happened.
    lastBounds_ = contentBounds();
    resize(sizeHint());
}

// Time points already stored are not converted, so set the clock before the first state change.
void DictationBubbleView::setClock(Clock clock) {
    clock_ = std::move(clock);
}

double DictationBubbleView::seconds(std::chrono::steady_clock::time_point since) const {
    return std::chrono::duration<double>(clock_() - since).count();
}

double DictationBubbleView::fadeProgress() const {
    // The default time point means that no state change has happened yet, so the first look stands
    // complete instead of fading in.
    if (changedAt_ == std::chrono::steady_clock::time_point{}) return 1;
    const double t = std::clamp(seconds(changedAt_) / kStateFadeSeconds, 0.0, 1.0);
    return DesignEasing::easeInOut().valueForProgress(t);
}

void DictationBubbleView::setModelStatus(const DictationModelStatus& model) {
    if (model == model_) return;
    model_ = model;
    refreshNote();
}

// Works on `state_` and `model_` as stored, so callers assign those first. A model status that
// arrives outside the error state is only kept, and takes effect when `setState` enters the error
// state.
void DictationBubbleView::refreshNote() {
    // Leaving the error state keeps the note that fades out.
    if (!state_.is(Case::error)) return;
    const QString note = bubbleNote(state_, model_);
    if (note == note_) return;
    note_ = note;
    update();
    checkBounds();
}

void DictationBubbleView::setState(const DictationState& state) {
    const DictationState previous = state_;
    state_ = state;
    refreshNote();
    // The same kind may carry other details, such as a different error; the note has been
    // refreshed above, and the fade and the animations must not start again.
    if (previous.kind == state.kind) return;
    const auto now = clock_();
    from_ = to_;
    to_ = look(state.kind);
    changedAt_ = now;
    // The start times are set on entering a state and left alone on leaving it, so the rings and
    // the arc move on smoothly while they fade out.
    if (state.is(Case::listening)) listeningSince_ = now;
    const auto spins = [](Case c) { return c == Case::processing || c == Case::polishing; };
    // From processing to polishing the same arc keeps turning.
    if (spins(state.kind) && !spins(previous.kind)) spinnerSince_ = now;
    // The help of the state that ended goes with it.
    if (!helpText(previous.kind).isEmpty()) QToolTip::hideText();
    update();
    checkBounds();
    updateTimer();
}

// A note that is fading out still counts until the fade ends; otherwise the bounds would shrink
// and cut it off while it is visible.
bool DictationBubbleView::tooltipPresent() const {
    return to_.tooltip || (from_.tooltip && fadeProgress() < 1);
}

QRectF DictationBubbleView::tooltipRect() const {
    const QSizeF size = ErrorTooltip::boxSize(note_);
    // With the default bubble of 48 the note's centre is at y = 48 - (24 + 28) = -4, just above
    // the square's top edge.
    const QPointF centre(kSquare / 2, kSquare / 2 - (bubble_ * 0.5 + kTooltipRise));
    QRectF box(centre - QPointF(size.width() / 2, size.height() / 2), size);
    if (tooltipLimits_) {
        const QRectF& limits = *tooltipLimits_;
        // A note too wide for the limits is aligned to their left edge and runs over on the right.
        // One that fits is moved just far enough: a box from -12 to 108 with limits from -10 to
        // 200 ends up from -10 to 110.
        if (box.width() >= limits.width() || box.left() < limits.left()) {
            box.moveLeft(limits.left());
        } else if (box.right() > limits.right()) {
            box.moveRight(limits.right());
        }
    }
    return box;
}

void DictationBubbleView::setTooltipLimits(std::optional<QRectF> limits) {
    tooltipLimits_ = limits;
    update();
    checkBounds();
}

QRectF DictationBubbleView::contentBounds() const {
    QRectF bounds(0, 0, kSquare, kSquare);
    if (tooltipPresent()) {
        const QRectF box = tooltipRect();
        // The pointer hangs below the box, so its reach is added at the bottom only.
        bounds = bounds.united(box.adjusted(0, 0, 0, ErrorTooltip::pointerReach()));
    }
    // Rounded outwards to whole units, so the widget's size is an integer and nothing is cut off
    // at the edges.
    return QRectF(bounds.toAlignedRect());
}

QRectF DictationBubbleView::bubbleRect() const {
    // When the note widens the bounds, the circle moves within the widget. For bounds starting at
    // (-20, -30) the centre is at (68, 78) instead of (48, 48).
    const QPointF centre = QPointF(kSquare / 2, kSquare / 2) - contentBounds().topLeft();
    return {centre.x() - bubble_ / 2, centre.y() - bubble_ / 2, bubble_, bubble_};
}

QSize DictationBubbleView::sizeHint() const {
    return contentBounds().size().toSize();
}

bool DictationBubbleView::isAnimating() const {
    return fadeProgress() < 1 || state_.is(Case::listening) || state_.is(Case::processing) ||
           state_.is(Case::polishing);
}

void DictationBubbleView::checkBounds() {
    const QRectF bounds = contentBounds();
    if (bounds == lastBounds_) return;
    // Stored before the signal, so a slot that leads back here, for instance through
    // `setTooltipLimits`, compares with the new bounds and does not report them twice.
    lastBounds_ = bounds;
    updateGeometry();
    emit contentBoundsChanged();
}

void DictationBubbleView::updateTimer() {
    if (isVisible() && isAnimating()) {
        if (!frames_->isActive()) frames_->start();
    } else {
        frames_->stop();
    }
}

// The order matters on the last tick of a fade: the repaint is requested and the bounds are
// checked before the timer stops, so the final look is drawn and the room for a vanished note is
// given back.
void DictationBubbleView::refresh() {
    update();
    checkBounds();
    updateTimer();
}

void DictationBubbleView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // State changes while hidden do not start the timer, so an animation that is still due starts
    // here.
    updateTimer();
}

void DictationBubbleView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    frames_->stop();
}

void DictationBubbleView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = contentBounds();
    painter.translate(-bounds.topLeft());

    const QPointF centre(kSquare / 2, kSquare / 2);
    const double radius = bubble_ / 2;
    const double p = fadeProgress();
    // Blends a part that a look either has or lacks. If both looks have it the result stays 1, so
    // the arc does not dim between processing and polishing.
    const auto amount = [p](bool from, bool to) { return lerp(from ? 1 : 0, to ? 1 : 0, p); };

    // 1. The ripples behind the listening bubble.
    if (const double rings = amount(from_.rings, to_.rings); rings > 0) {
        const double since = seconds(listeningSince_);
        painter.save();
        painter.setOpacity(rings);
        PulseRing(0, bubble_, Palette::accent()).paint(painter, centre, since, this);
        PulseRing(kSecondRingDelay, bubble_, Palette::accent()).paint(painter, centre, since, this);
        painter.restore();
    }

    // 2. The bubble with its shadows, border and state opacity.
    painter.save();
    painter.setOpacity(lerp(from_.bubbleOpacity, to_.bubbleOpacity, p));
    paintDiscShadow(painter, centre, radius, 0.12, 12, QPointF(0, 8));
    paintDiscShadow(painter, centre, radius, 0.04, 0, QPointF(0, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(mix(from_.fill.resolve(this), to_.fill.resolve(this), p));
    painter.drawEllipse(centre, radius, radius);
    const double borderWidth = lerp(from_.borderWidth, to_.borderWidth, p);
    QPen border(mix(from_.border.resolve(this), to_.border.resolve(this), p), borderWidth, Qt::SolidLine,
                Qt::FlatCap, Qt::MiterJoin);
    border.setMiterLimit(10);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    // The stroke is centred on its path, so the path is drawn half a width inside: at a radius of
    // 24 and a width of 1.5 it runs at 23.25 and the border's outer edge meets the circle.
    painter.drawEllipse(centre, radius - borderWidth / 2, radius - borderWidth / 2);
    painter.restore();

    // 3. The glyph and the spinner, clipped to the circle.
    painter.save();
    QPainterPath clip;
    clip.addEllipse(centre, radius, radius);
    painter.setClipPath(clip);
    // The bars follow the current state, not the fade: on leaving listening they rest at once
    // while the rings still fade out.
    const bool listening = state_.is(Case::listening);
    const AnimatedTandroGlyphView glyph(kGlyphRatio * bubble_, listening);
    painter.save();
    painter.setOpacity(lerp(from_.glyphOpacity, to_.glyphOpacity, p));
    glyph.paint(painter, centre - QPointF(glyph.size() / 2, glyph.size() / 2), listening ? seconds(listeningSince_) : 0,
                this);
    painter.restore();
    if (const double spinner = amount(from_.spinner, to_.spinner); spinner > 0) {
        painter.save();
        painter.setOpacity(spinner);
        SpinnerRing(kSpinnerRatio * bubble_, Palette::accent()).paint(painter, centre, seconds(spinnerSince_), this);
        painter.restore();
    }
    painter.restore();

    // 4. The failure note above the bubble.
    if (const double tooltip = amount(from_.tooltip, to_.tooltip); tooltip > 0) {
        const QRectF box = tooltipRect();
        const double inset = ErrorTooltip::kCornerRadius + ErrorTooltip::pointerReach();
        // The pointer aims at the bubble's centre but keeps clear of the rounded corners, even
        // when the box was moved sideways. The inner `std::max` keeps the upper limit from falling
        // below the lower one in a narrow box, which `std::clamp` does not allow.
        const double pointerX = std::clamp(centre.x(), box.left() + inset, std::max(box.left() + inset, box.right() - inset));
        painter.save();
        painter.setOpacity(tooltip);
        ErrorTooltip::paint(painter, box, pointerX, this, note_);
        painter.restore();
    }
}

bool DictationBubbleView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = helpText();
        const QPointF offset = help->pos() - bubbleRect().center();
        if (!text.isEmpty() && std::hypot(offset.x(), offset.y()) <= bubble_ / 2) {
            QToolTip::showText(help->globalPos(), text, this);
        } else {
            QToolTip::hideText();
            // Ignoring the event lets Qt offer it to the parent widget.
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

void DictationBubbleView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    dragging_ = false;
    // Global positions are used because the window may follow the drag, which would shift local
    // ones under a still pointer.
    pressGlobal_ = lastGlobal_ = event->globalPosition().toPoint();
    const QPointF offset = event->position() - bubbleRect().center();
    pressedOnBubble_ = std::hypot(offset.x(), offset.y()) <= bubble_ / 2;
}

void DictationBubbleView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) return;
    const QPoint global = event->globalPosition().toPoint();
    if (!dragging_ && (global - pressGlobal_).manhattanLength() >= QApplication::startDragDistance()) dragging_ = true;
    if (!dragging_) return;
    // `lastGlobal_` stays at the press point until the drag begins, so the first step includes the
    // distance covered before it. With a start distance of 10, three moves of 4 to the right emit
    // nothing, nothing, then 12.
    const QPoint delta = global - lastGlobal_;
    lastGlobal_ = global;
    if (!delta.isNull()) emit dragged(delta);
}

void DictationBubbleView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    // Read before the flags are cleared. A tap needs both ends on the circle and no drag in
    // between, even one that came back to where it began.
    const bool tap = !dragging_ && pressedOnBubble_;
    pressed_ = false;
    dragging_ = false;
    const QPointF offset = event->position() - bubbleRect().center();
    if (tap && std::hypot(offset.x(), offset.y()) <= bubble_ / 2) emit tapped();
}

}  // namespace tandro
