/*
 * Paints a history of audio levels as bars and eases from one state of the history to the next.
 * Each change first captures the levels now on screen, then updates the history, then restarts a
 * progress value running from 0 to 1. Painting blends the captured levels towards the current
 * history by that progress.
 */
#include "core/design/recording_waveform_view.h"

#include "core/audio_level_monitor.h"
#include "core/design/continuous_shape.h"
#include "core/design/design_easing.h"
#include "core/design/palette.h"
#include "core/design/waveform_bar_layout.h"

#include <QPainter>
#include <QVariantAnimation>

namespace tandro {

RecordingWaveformView::RecordingWaveformView(bool isActive, AudioLevelMonitor& monitor, int barCount,
                                             QWidget* parent)
    : QWidget(parent), history_(barCount, isActive, monitor.level()), from_(history_.levels()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    animation_ = new QVariantAnimation(this);
    animation_->setDuration(kAnimationMs);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setEasingCurve(DesignEasing::easeOut());
    // Puts the idle animation at its end, so the progress is 1 and the initial history shows
    // unblended until a first transition.
    animation_->setCurrentTime(kAnimationMs);
    connect(animation_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));

    connect(&monitor, &AudioLevelMonitor::levelChanged, this, [this](float level) {
        // Must be read before `observe`, which may change the levels the blend is heading for.
        // When the history reports no change, a running transition simply continues.
        const std::vector<float> before = displayedLevels();
        if (history_.observe(level)) startTransition(before);
    });
}

void RecordingWaveformView::setActive(bool active) {
    const std::vector<float> before = displayedLevels();
    if (history_.setActive(active)) startTransition(before);
}

std::vector<float> RecordingWaveformView::displayedLevels() const {
    const auto& to = history_.levels();
    const float progress = static_cast<float>(animation_->currentValue().toDouble());
    // The size check keeps the loop from reading past the end of `from_`. Going from 0.2 to 0.6 at
    // progress 0.5 shows 0.4.
    if (progress >= 1.0f || from_.size() != to.size()) return to;
    std::vector<float> shown(to.size());
    for (std::size_t i = 0; i < to.size(); ++i) shown[i] = from_[i] + (to[i] - from_[i]) * progress;
    return shown;
}

void RecordingWaveformView::startTransition(const std::vector<float>& from) {
    from_ = from;
    // `start()` does nothing on a running animation, so without the stop a level arriving
    // mid-transition would not restart the progress.
    animation_->stop();
    animation_->start();
    update();
}

QSize RecordingWaveformView::sizeHint() const {
    // 120 bars ask for 360 by 40; a count of 0 or less still asks for a width of 3.
    return {3 * std::max(history_.barCount(), 1), 40};
}

void RecordingWaveformView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = Palette::accent().resolve(this);
    const std::vector<float> levels = displayedLevels();
    for (const auto& bar : WaveformBarLayout::bars(QSizeF(size()), levels)) {
        if (bar.rect.width() <= 0) continue;
        // The opacity stays set on the painter, so it is assigned anew for each bar.
        painter.setOpacity(bar.opacity);
        painter.fillPath(ContinuousShape::capsule(bar.rect), accent);
    }
}

}  // namespace tandro
