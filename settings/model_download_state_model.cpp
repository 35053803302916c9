/*
 * Passes every read and the select call straight to the download state and keeps no copy, so the
 * two cannot disagree. Its several signals are merged into the one changed signal, which does not
 * say what changed: receivers read the values again. The state is held by reference and must
 * outlive this object.
 */
#include "settings/model_download_state_model.h"

#include "pipeline/model_download_state.h"

namespace tandro {

ModelDownloadStateModel::ModelDownloadStateModel(ModelDownloadState& state, QObject* parent)
    : ModelDownloadModel(parent), state_(state) {
    connect(&state_, &ModelDownloadState::selectedModelChanged, this, &ModelDownloadModel::changed);
    connect(&state_, &ModelDownloadState::pendingModelChanged, this, &ModelDownloadModel::changed);
    connect(&state_, &ModelDownloadState::downloadProgressChanged, this, &ModelDownloadModel::changed);
    connect(&state_, &ModelDownloadState::downloadErrorChanged, this, &ModelDownloadModel::changed);
    connect(&state_, &ModelDownloadState::modelInUseChanged, this, &ModelDownloadModel::changed);
    // A finished download puts a model on disk.
    connect(&state_, &ModelDownloadState::modelReady, this, &ModelDownloadModel::changed);
}

// Created on the first call and deliberately never deleted, so no destructor runs at exit, when
// the shared state it refers to might already be gone.
ModelDownloadStateModel& ModelDownloadStateModel::shared() {
    static ModelDownloadStateModel* model = new ModelDownloadStateModel(ModelDownloadState::shared());
    return *model;
}

WhisperModelType ModelDownloadStateModel::selectedModel() const { return state_.selectedModel(); }
std::optional<WhisperModelType> ModelDownloadStateModel::pendingModel() const { return state_.pendingModel(); }
double ModelDownloadStateModel::downloadProgress() const { return state_.downloadProgress(); }
std::optional<QString> ModelDownloadStateModel::downloadError() const { return state_.downloadError(); }
WhisperModelType ModelDownloadStateModel::modelInUse() const { return state_.modelInUse(); }
bool ModelDownloadStateModel::isModelOnDisk(WhisperModelType model) const { return state_.isModelOnDisk(model); }
void ModelDownloadStateModel::select(WhisperModelType model) { state_.select(model); }

}  // namespace tandro
