#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/hub/model_downloader.h"
#include "engine/models/model_state.h"
#include "engine/support/load_models_coordinator.h"

namespace murmelo {

// What a host implements so that a ModelManager can fetch, load and unload its models.
class ModelLoader {
public:
    using ProgressCallback = ModelDownloader::ProgressCallback;

    virtual ~ModelLoader() = default;
    // A local folder that already holds the models, if any.
    virtual std::optional<std::string> modelFolder() const = 0;
    // Fetches the models through the downloader and answers the folder holding them.
    virtual std::string downloadModels(ModelDownloader& downloader, const ProgressCallback& progress) = 0;
    virtual void loadModels(const std::string& folder, bool prewarm) = 0;
    virtual void unloadModels() = 0;
};

// The life cycle of one set of models driven through a ModelLoader: download (or adopt a local
// folder), prewarm, load and unload, with every change of state reported once as (old, new).
// Operations block; concurrent callers that may start loads use `loadIfNeeded`, which joins
// them into one load.
class ModelManager {
public:
    using StateCallback = std::function<void(ModelState oldState, ModelState newState)>;

    ModelManager(std::shared_ptr<ModelLoader> loader, std::shared_ptr<ModelDownloader> downloader);
    virtual ~ModelManager() = default;

    virtual ModelState modelState() const;
    // Stores the state and, when it differs from the old one, reports (old, new).
    virtual void setModelState(ModelState state);
    virtual StateCallback modelStateCallback() const;
    virtual void setModelStateCallback(StateCallback callback);
    virtual std::optional<std::filesystem::path> modelPath() const;
    virtual void setModelPath(std::optional<std::filesystem::path> path);
    // The loader's model folder, if any.
    virtual std::optional<std::filesystem::path> modelFolder() const;
    // The unqualified name of the object's dynamic type, unless set.
    virtual std::string loggerName() const;
    virtual void setLoggerName(std::string name);

    const std::shared_ptr<ModelDownloader>& downloader() const { return downloader_; }
    const std::shared_ptr<ModelLoader>& loader() const { return loader_; }
    LoadModelsCoordinator& coordinator() { return coordinator_; }

    virtual void loadIfNeeded();
    virtual void downloadModels(const ModelLoader::ProgressCallback& progress = {});
    virtual void prewarmModels();
    virtual void loadModels();
    virtual void unloadModels();
    // Downloaded, loading or loaded.
    virtual bool isDownloaded() const;
    virtual bool isLoaded() const;

private:
    std::filesystem::path requireModelPath() const;
    std::string tag() const { return "[" + loggerName() + "]"; }

    mutable std::mutex mutex_;
    ModelState modelState_ = ModelState::unloaded;
    StateCallback modelStateCallback_;
    std::optional<std::filesystem::path> modelPath_;
    std::shared_ptr<ModelDownloader> downloader_;
    std::shared_ptr<ModelLoader> loader_;
    mutable std::optional<std::string> loggerName_;
    LoadModelsCoordinator coordinator_;
};

}  // namespace murmelo
