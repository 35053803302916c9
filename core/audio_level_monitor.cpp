#include "core/audio_level_monitor.h"

namespace tandro {

AudioLevelMonitor& AudioLevelMonitor::shared() {
    static auto* monitor = new AudioLevelMonitor();  // kept for the life of the process
    return *monitor;
}

AudioLevelMonitor::AudioLevelMonitor(QObject* parent) : QObject(parent) {}

void AudioLevelMonitor::setLevel(float level) {
    level_ = level;
    emit levelChanged(level_);
}

}  // namespace tandro
