#pragma once

#include "pipeline/whisper_model_type.h"
#include "settings/settings_environment.h"

#include <QWidget>

class QComboBox;
class QLabel;

namespace tandro {

class DesignText;

// The "Transcription" pane: the speech-model picker with its download progress
// and last error, and the auto-transcribe switch. The picker's selection is the
// model transcription uses now (tiny when nothing is stored), or the model
// being downloaded while a download runs, when it is disabled; its closed field
// names that model whole. Its rows mark the models that are on this computer,
// and a line under it says whether the model in use is there: none may pass
// for downloaded when it is not.
class TranscriptionSettings : public QWidget {
    Q_OBJECT

public:
    explicit TranscriptionSettings(const SettingsEnvironment& environment, QWidget* parent = nullptr);

    // "Whisper Small — recommended", ...
    static QString modelName(WhisperModelType model);
    // What the model's download fetches ("967 MB" for small) and what the
    // converted model takes on this computer ("484 MB").
    static QString downloadSizeText(WhisperModelType model);
    static QString diskSizeText(WhisperModelType model);
    // The picker row of a model not on this computer: name and download size,
    // "Whisper Small — recommended (967 MB download)".
    static QString rowText(WhisperModelType model);
    // The row as the picker lists it: a model on this computer gives the room
    // it takes, "Whisper Small — recommended (484 MB, downloaded)".
    static QString rowText(WhisperModelType model, bool onDisk);
    // "Whisper Small", ...
    static QString shortName(WhisperModelType model);

    // Where the model in use stands.
    enum class Presence { onDisk, downloading, missing };
    // "Transcription uses Whisper Tiny, downloaded.", ...
    static QString inUseText(WhisperModelType model, Presence presence);
    // "Downloading 967 MB… 42%": the percentage truncated toward zero, held to 0...100.
    static QString progressText(WhisperModelType model, double progress);

    QComboBox* picker() const { return picker_; }
    // The progress line while a download runs, else empty.
    QString shownProgress() const;
    // The error line when one is shown, else empty.
    QString shownError() const;
    // The line naming the model in use, else empty.
    QString shownInUse() const;

private:
    void refresh();

    SettingsEnvironment env_;
    QComboBox* picker_ = nullptr;
    QWidget* progressRow_ = nullptr;
    DesignText* progressText_ = nullptr;
    DesignText* errorText_ = nullptr;
    DesignText* inUseText_ = nullptr;
};

}  // namespace tandro
