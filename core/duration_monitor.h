#pragma once

#include <QObject>

namespace tandro {

// Elapsed seconds of the running recording, in steps of 0.5: counts up while
// recording, stands still while paused, and is set back to 0 when the recording
// stops. Observed by the views that show a running clock.
//
// Lives on the main thread: read and written there only.
class DurationMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(double seconds READ seconds WRITE setSeconds NOTIFY secondsChanged)

public:
    // The one monitor of the process, created on first use.
    static DurationMonitor& shared();

    explicit DurationMonitor(QObject* parent = nullptr);

    double seconds() const { return seconds_; }

    // Stores `seconds` and emits `secondsChanged`, also when it equals the current value.
    void setSeconds(double seconds);

signals:
    void secondsChanged(double seconds);

private:
    double seconds_ = 0.0;
};

}  // namespace tandro
