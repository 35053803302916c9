/*
 * Lays out the recording options as rows whose controls are given the user defaults and the key
 * they stand for. One part is settled later: a background probe asks whether system audio can be
 * captured, and its answer shows or hides a note and is announced with systemAudioChecked(). The
 * environment is used during construction and no reference to it is kept.
 */
#include "settings/recording_settings.h"

#include "platform/main_actor/main_actor.h"
#include "settings/settings_controls.h"
#include "settings/settings_environment.h"
#include "settings/settings_row.h"
#include "settings/settings_toggle.h"

#include <QComboBox>
#include <QFutureWatcher>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandro {

// A missing name and one made of blanks both give "System default"; " USB Mic " gives "USB Mic"
// followed by the small arrow.
QString RecordingSettings::microphoneLabel(const std::optional<QString>& deviceName) {
    const QString name = deviceName && !deviceName->trimmed().isEmpty() ? deviceName->trimmed() : QStringLiteral("System default");
    return name + QStringLiteral(" \u25BE");
}

QString RecordingSettings::systemAudioUnavailableText() {
    return QStringLiteral("The other side of calls cannot be captured on this computer: no sound server offers the "
                          "sound output's monitor. Meetings are recorded from the microphone alone.");
}

// env.defaults must not be null. The functions microphoneName and canCaptureSystemAudio may be
// unset, and each is tested before use.
RecordingSettings::RecordingSettings(const SettingsEnvironment& env, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    UserDefaults& defaults = *env.defaults;

    // The button names the default input device and does nothing (no device is chosen here).
    auto* microphone = SettingsControls::secondaryButton(microphoneLabel(env.microphoneName ? env.microphoneName() : std::nullopt));
    microphone->setObjectName(QStringLiteral("button-microphone"));
    stack->addWidget(new SettingsRow(QStringLiteral("Microphone"),
                                     QStringLiteral("Default falls back to system input if the chosen device disconnects."),
                                     microphone));
    stack->addWidget(new SettingsRow(
        QStringLiteral("Capture system audio"),
        QStringLiteral("Records the other side of calls and browser tabs, whatever app plays them."),
        new SettingsToggle(defaults, "captureSystemAudio", true, QStringLiteral("toggle-capture-system-audio"))));
    // Said only once the sound server has answered that it offers no output monitor.
    auto* systemAudioNote = SettingsControls::note(systemAudioUnavailableText(), 11);
    systemAudioNote->setObjectName(QStringLiteral("note-system-audio-unavailable"));
    // Hidden from the start, so the pane makes no claim before the probe has answered. Without a
    // probe function the note stays hidden and systemAudioChecked() is not emitted.
    systemAudioNote->setVisible(false);
    stack->addWidget(systemAudioNote);
    if (env.canCaptureSystemAudio) {
        // The watcher is a child of the pane and the pane is the connection's context, so a pane
        // closed before the answer arrives is not called back.
        auto* probe = new QFutureWatcher<bool>(this);
        connect(probe, &QFutureWatcher<bool>::finished, this, [this, probe, systemAudioNote] {
            // The probe answers whether capture works and the note says that it does not, hence
            // the negation: false shows the note, true keeps it hidden.
            systemAudioNote->setVisible(!probe->result());
            emit systemAudioChecked();
        });
        // Set only after finished is connected, so that a probe that ends quickly is not missed.
        // The constructor does not wait for the result.
        probe->setFuture(runInBackground(env.canCaptureSystemAudio));
    }
    stack->addWidget(new SettingsRow(
        QStringLiteral("Auto-pause on silence"),
        QStringLiteral("Pauses after 90 seconds of no speech, resumes when you speak again."),
        new SettingsToggle(defaults, "autoPauseOnSilence", false, QStringLiteral("toggle-auto-pause-silence"))));
    stack->addWidget(new SettingsRow(
        QStringLiteral("File format"), std::nullopt,
        SettingsControls::stringPicker(defaults, "fileFormat", QStringLiteral("m4a"),
                                       {QStringLiteral("m4a"), QStringLiteral("wav")}, 120,
                                       QStringLiteral("picker-file-format"))));
    // The choices are texts with their unit, "48 kHz" and not 48000, and the preset value must be
    // spelled exactly like one of them.
    stack->addWidget(new SettingsRow(
        QStringLiteral("Sample rate"), QStringLiteral("48 kHz \u00B7 128 kbps \u00B7 mono"),
        SettingsControls::stringPicker(defaults, "sampleRate", QStringLiteral("48 kHz"),
                                       {QStringLiteral("32 kHz"), QStringLiteral("48 kHz"), QStringLiteral("96 kHz")},
                                       140, QStringLiteral("picker-sample-rate"))));
    // The key cap shows a fixed text: this row neither reads the shortcut from the defaults nor
    // registers it, so a change of wording here changes no key.
    stack->addWidget(new SettingsRow(QStringLiteral("Global record shortcut"), std::nullopt,
                                     SettingsControls::keycap(QStringLiteral("Ctrl+Alt+Super+R"), 12, false, 8,
                                                              4, 5)));
}

}  // namespace tandro
