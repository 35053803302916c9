#pragma once

#include <QWidget>

namespace tandro {

struct SettingsEnvironment;

// The "Recording" pane: the microphone (a fixed label), capture of system audio,
// auto-pause, file format, sample rate and the global shortcut (display only).
// Its four settings are stored and read by nothing else.
class RecordingSettings : public QWidget {
    Q_OBJECT

public:
    explicit RecordingSettings(const SettingsEnvironment& environment, QWidget* parent = nullptr);
};

}  // namespace tandro
