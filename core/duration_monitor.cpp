#include "core/duration_monitor.h"

namespace tandro {

DurationMonitor& DurationMonitor::shared() {
    static auto* monitor = new DurationMonitor();  // kept for the life of the process
    return *monitor;
}

DurationMonitor::DurationMonitor(QObject* parent) : QObject(parent) {}

void DurationMonitor::setSeconds(double seconds) {
    seconds_ = seconds;
    emit secondsChanged(seconds_);
}

}  // namespace tandro
