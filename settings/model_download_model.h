#pragma once

#include "pipeline/whisper_model_type.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tandro {

// What the transcription pane shows of the speech-model choice and its
// download: the selected model, the one being downloaded with its progress,
// and the last failure. `changed` is emitted on the main thread after every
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
    // Starts downloading `model` and makes it the selection once it is on disk;
    // ignored while a download runs or when `model` is already selected.
    virtual void select(WhisperModelType model) = 0;

signals:
    void changed();
};

}  // namespace tandro
