#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/hub/model_download_config.h"
#include "engine/hub/model_downloader_error.h"
#include "engine/hub/model_info.h"
#include "engine/models/model_state.h"
#include "platform/model_hub/hub_progress.h"

namespace murmelo {

class ModelHubClient;

// Finds a model's files: in a local model folder, then in the hub client's local copy of the
// repository (offline), and only then, when allowed, by downloading from the hub. Holds only
// its configuration, so calls may run concurrently; every call blocks while the hub works and
// makes a hub client of its own.
class ModelDownloader {
public:
    using StateCallback = std::function<void(ModelState)>;
    using ProgressCallback = std::function<void(const tandro::HubProgress&)>;

    explicit ModelDownloader(ModelDownloadConfig config);
    virtual ~ModelDownloader() = default;

    const ModelDownloadConfig& config() const { return config_; }

    // Downloads the model's files (its search glob) and answers the local repository folder.
    // Offline mode on: answered from the local copy only, failing with modelUnavailable when
    // nothing of the model was stored by a finished download.
    virtual std::filesystem::path download(const ModelInfo& info,
                                           const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                           std::optional<bool> offlineMode = std::nullopt);
    virtual std::filesystem::path localRepoFolder(const std::optional<std::filesystem::path>& downloadBase = std::nullopt);
    // The model file `name` of the model: from the model folder, the local copy (reporting
    // `downloaded`), or a download (reporting `downloading`, then `downloaded`).
    virtual std::filesystem::path resolveModel(const std::string& name, const ModelInfo& info,
                                               const std::optional<std::filesystem::path>& modelFolder,
                                               const std::optional<std::filesystem::path>& downloadBase,
                                               bool downloadAllowed, const StateCallback& stateCallback = {});
    virtual std::string resolveModelPath(const std::string& name, const ModelInfo& info,
                                         const std::optional<std::filesystem::path>& modelFolder,
                                         const std::optional<std::filesystem::path>& downloadBase,
                                         bool downloadAllowed, const StateCallback& stateCallback = {});
    // The local repository folder once every pattern is completely present, downloading all
    // patterns when one is not (and downloading is allowed).
    virtual std::filesystem::path ensureModels(const std::vector<std::string>& patterns,
                                               const std::optional<std::filesystem::path>& downloadBase,
                                               bool downloadAllowed, const ProgressCallback& progressCallback = {});
    virtual std::vector<std::string> listFiles(const std::vector<std::string>& patterns,
                                               const std::optional<std::filesystem::path>& downloadBase = std::nullopt);
    virtual std::optional<std::filesystem::path> existingModelFile(const std::filesystem::path& folder,
                                                                   const std::string& name);

    // Whether the pattern's files are present below the folder: its leading literal folder
    // exists and is not empty, and a finished download recorded the pattern with every one of
    // its files still there.
    static bool isPatternPresent(const std::string& pattern, const std::filesystem::path& folder);

private:
    std::optional<std::filesystem::path> effectiveDownloadBase(const std::optional<std::filesystem::path>& given) const;
    ModelHubClient makeClient(const std::optional<std::filesystem::path>& downloadBase,
                              std::optional<bool> offlineMode) const;

    ModelDownloadConfig config_;
};

}  // namespace murmelo
