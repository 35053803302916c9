/*
 * Draws a ring of spokes whose brightest one moves on by one place per timer tick. Showing the
 * widget starts the timer and hiding it stops it, so a hidden indicator causes no repaints. The
 * tick handler only advances step_ and requests an update; paintEvent then works out the opacity
 * of each spoke from step_.
 */
#include "views/activity_indicator.h"

#include "core/design/appearance_center.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

namespace tandro {

namespace {
constexpr int kSpokes = 12;
// Twelve steps of 80 ms make one full turn in 960 ms.
constexpr int kStepMs = 80;
}  // namespace

ActivityIndicator::ActivityIndicator(qreal diameter, DesignColor color, QWidget* parent)
    : QWidget(parent), diameter_(diameter), color_(std::move(color)), timer_(new QTimer(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    timer_->setInterval(kStepMs);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSpokes;
        update();
    });
    connect(&AppearanceCenter::shared(), &AppearanceCenter::changed, this, qOverload<>(&QWidget::update));
}

bool ActivityIndicator::isAnimating() const {
    return timer_->isActive();
}

QSize ActivityIndicator::sizeHint() const {
    const int side = static_cast<int>(std::ceil(diameter_));
    return {side, side};
}

void ActivityIndicator::showEvent(QShowEvent*) {
    timer_->start();
}

void ActivityIndicator::hideEvent(QHideEvent*) {
    timer_->stop();
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    const qreal outer = side / 2;
    const qreal inner = outer * 0.5;
    const qreal thickness = std::max<qreal>(1.5, side * 0.09);
    painter.translate(width() / 2.0, height() / 2.0);
    QColor color = color_.resolve(this);
    const qreal alpha = color.alphaF();
    for (int spoke = 0; spoke < kSpokes; ++spoke) {
        // The newest spoke is fully drawn, the ones behind it fade out.
        const int age = (step_ - spoke + kSpokes) % kSpokes;
        // Opacity falls linearly with age and scales the colour's own alpha: age 0 gives 1.0, age
        // 11 gives 1 - 0.75 * 11 / 11 = 0.25.
        color.setAlphaF(static_cast<float>(alpha * (1.0 - 0.75 * age / (kSpokes - 1))));
        painter.setPen(QPen(color, thickness, Qt::SolidLine, Qt::RoundCap));
        // The quarter turn subtracted puts spoke 0 at twelve o'clock; y grows downwards, so larger
        // angles run clockwise.
        const qreal angle = 2 * M_PI * spoke / kSpokes - M_PI / 2;
        painter.drawLine(QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
                         QPointF(std::cos(angle) * (outer - thickness / 2), std::sin(angle) * (outer - thickness / 2)));
    }
}

}  // namespace tandro
