#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace tandro {

struct SettingsEnvironment;

// The "Recording" pane: the microphone (the default input's name), capture of system audio,
// auto-pause, file format, sample rate and the global shortcut (display only).
// Its four settings are stored and read by nothing else.
class RecordingSettings : public QWidget {
    Q_OBJECT

public:
    explicit RecordingSettings(const SettingsEnvironment& environment, QWidget* parent = nullptr);

    // The microphone button's text: the device name, "System default" when
    // it is not known, and a disclosure mark.
    static QString microphoneLabel(const std::optional<QString>& deviceName);
};

}  // namespace tandro
