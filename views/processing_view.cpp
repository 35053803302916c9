/*
 * Centres a spinner over a message and animates the dots behind it. Showing the view creates and
 * starts a ticker, each tick calls advanceDots, and hiding the view discards the ticker. The dots
 * are kept across hiding, so the count goes on where it stood.
 */
#include "views/processing_view.h"

#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "views/activity_indicator.h"

#include <QVBoxLayout>

namespace tandro {

namespace {
// The platform's regular spinner is 32 points; this one is drawn at 0.8 of it.
constexpr qreal kIndicatorDiameter = 32 * 0.8;
}  // namespace

ProcessingView::ProcessingView(QString message, ViewTicker::Factory tickers, QWidget* parent)
    : QWidget(parent), message_(std::move(message)), tickers_(std::move(tickers)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(14);
    // This stretch and the equal one at the end share the spare height, which keeps the pair in
    // the middle.
    column->addStretch(1);
    indicator_ = new ActivityIndicator(kIndicatorDiameter, Palette::textSecondary(), this);
    column->addWidget(indicator_, 0, Qt::AlignHCenter);
    label_ = new DesignText(displayText(), DesignFonts::system(13), Palette::textSecondary(), this);
    label_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    column->addWidget(label_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void ProcessingView::advanceDots() {
    // The length runs 0, 1, 2, 3 and back to 0, a cycle of four ticks.
    if (dots_.size() <= 2) {
        dots_.append(QLatin1Char('.'));
    } else {
        dots_.clear();
    }
    label_->setText(displayText());
}

void ProcessingView::showEvent(QShowEvent*) {
    startTimer();
}

void ProcessingView::hideEvent(QHideEvent*) {
    stopTimer();
}

void ProcessingView::startTimer() {
    // A second show event without a hide between must not add another ticker, or the dots would
    // advance twice as fast.
    if (timer_) return;
    timer_ = tickers_(kDotInterval, this);
    connect(timer_, &ViewTicker::ticked, this, &ProcessingView::advanceDots);
    timer_->start();
}

void ProcessingView::stopTimer() {
    if (!timer_) return;
    timer_->stop();
    timer_->deleteLater();
    timer_ = nullptr;
}

}  // namespace tandro
