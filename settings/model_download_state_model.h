#pragma once

#include "settings/model_download_model.h"

namespace tandro {

class ModelDownloadState;

// The transcription pane's view of the pipeline's download state.
class ModelDownloadStateModel : public ModelDownloadModel {
    Q_OBJECT

public:
    explicit ModelDownloadStateModel(ModelDownloadState& state, QObject* parent = nullptr);

    // The model over the shared download state.
    static ModelDownloadStateModel& shared();

    WhisperModelType selectedModel() const override;
    std::optional<WhisperModelType> pendingModel() const override;
    double downloadProgress() const override;
    std::optional<QString> downloadError() const override;
    WhisperModelType modelInUse() const override;
    bool isModelOnDisk(WhisperModelType model) const override;
    void select(WhisperModelType model) override;

private:
    ModelDownloadState& state_;
};

}  // namespace tandro
