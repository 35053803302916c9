#pragma once

#include <QObject>

namespace tandro {

// The input level of the running recording, 0 (silence, -60 dBFS or below) to
// 1 (0 dBFS). Kept apart from the recording engine so that the sixty level
// updates a second reach only the views that draw a live level.
//
// Lives on the main thread: read and written there only.
class AudioLevelMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(float level READ level WRITE setLevel NOTIFY levelChanged)

public:
    // The one monitor of the process, created on first use.
    static AudioLevelMonitor& shared();

    explicit AudioLevelMonitor(QObject* parent = nullptr);

    float level() const { return level_; }

    // Stores `level` and emits `levelChanged`, also when it equals the current value.
    void setLevel(float level);

signals:
    void levelChanged(float level);

private:
    float level_ = 0.0f;
};

}  // namespace tandro
