#pragma once

#include "pipeline/whisper_model_type.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tandro {

// What the transcription pane shows of the speech-model choice and its
// download: the selected model, the one being downloaded with its progress,
// the last failure, the model transcription uses now and which models are on
// this computer. `changed` is emitted on the main thread after every
// change. The application backs it with the pipeline's shared download state.
class ModelDownloadModel : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual WhisperModelType selectedModel() const = 0;
    virtual std::optional<WhisperModelType> pendingModel() const = 0;
    // 0 to 1.
    virtual double downloadProgress() const = 0;
    virtual std::optional<QString> downloadError() const = 0;
    // The model transcription uses now (it may differ from the one shown as
    // selected when nothing is stored).
    virtual WhisperModelType modelInUse() const = 0;
    // Whether the model's files are complete on this computer.
    virtual bool isModelOnDisk(WhisperModelType model) const = 0;
    // Starts downloading `model` and makes it the selection once it is on disk;
    // ignored while a download runs or when `model` is already selected.
    virtual void select(WhisperModelType model) = 0;

signals:
    void changed();
};

}  // namespace tandro
