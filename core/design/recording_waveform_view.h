#pragma once

#include "core/design/level_history.h"

#include <QWidget>

#include <vector>

class QVariantAnimation;

namespace tandro {

class AudioLevelMonitor;

// The live level bars of a running recording: `barCount` capsules in
// `Palette::accent`, the newest level at the right, older ones scrolling left.
// Fed by an `AudioLevelMonitor`; levels are taken in only while active, and
// becoming inactive (pause, stop) flattens the bars. Each bar's height change
// eases out over 0.08 s.
class RecordingWaveformView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kDefaultBarCount = 120;
    static constexpr int kAnimationMs = 80;

    RecordingWaveformView(bool isActive, AudioLevelMonitor& monitor, int barCount = kDefaultBarCount,
                          QWidget* parent = nullptr);

    bool isActive() const { return history_.isActive(); }
    void setActive(bool active);

    const LevelHistory& history() const { return history_; }
    // The levels as drawn now (between the previous and the current history while
    // an animation runs).
    std::vector<float> displayedLevels() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void startTransition(const std::vector<float>& from);

    LevelHistory history_;
    std::vector<float> from_;
    QVariantAnimation* animation_;
};

}  // namespace tandro
