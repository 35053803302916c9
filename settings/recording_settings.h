#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace tandro {

struct SettingsEnvironment;

// The "Recording" pane: the microphone (the default input's name), capture of system audio,
// auto-pause, file format, sample rate and the global shortcut (display only).
// "captureSystemAudio" is read by each recording's start; the other three settings are
// stored and read by nothing else. When no sound server offers the output's monitor, a
// note under the switch says the other side of calls cannot be captured.
class RecordingSettings : public QWidget {
    Q_OBJECT

public:
    explicit RecordingSettings(const SettingsEnvironment& environment, QWidget* parent = nullptr);

    // The microphone button's text: the device name, "System default" when
    // it is not known, and a disclosure mark.
    static QString microphoneLabel(const std::optional<QString>& deviceName);
    // Shown under "Capture system audio" when this computer has nothing to capture it from.
    static QString systemAudioUnavailableText();

signals:
    // The environment has answered whether system audio can be captured.
    void systemAudioChecked();
};

}  // namespace tandro
