/*
 * Locates model files by trying the cheapest source first and turns to the hub only when local
 * copies do not suffice. resolveModel looks for one named file, while ensureModels checks whole
 * patterns against the records of finished downloads. Both build a short-lived hub client from the
 * configuration, with the caller's download base taking precedence over the configured one. When
 * nothing suitable is found and downloading is disabled, they throw modelUnavailable.
 */
#include "engine/hub/model_downloader.h"

#include "engine/hub/model_hub_client.h"
#include "engine/models/model_utilities.h"
#include "engine/support/logging.h"

namespace murmelo {

namespace fs = std::filesystem;

namespace {

const std::string kTag = "[ModelDownloader] ";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

ModelDownloader::ModelDownloader(ModelDownloadConfig config) : config_(std::move(config)) {}

std::optional<fs::path> ModelDownloader::effectiveDownloadBase(const std::optional<fs::path>& given) const {
    if (given) return given;
    if (config_.downloadBase) return fs::path(*config_.downloadBase);
    return std::nullopt;
}

ModelHubClient ModelDownloader::makeClient(const std::optional<fs::path>& downloadBase,
                                           std::optional<bool> offlineMode) const {
    return ModelHubClient(effectiveDownloadBase(downloadBase), config_.modelToken, config_.endpoint,
                          config_.useBackgroundSession, offlineMode);
}

// The model's search glob is the single pattern, so the client records and checks the model as one
// unit. The result is the repository folder, not the model's own folder; callers apply
// info.folder() to it.
fs::path ModelDownloader::download(const ModelInfo& info, const std::optional<fs::path>& downloadBase,
                                   std::optional<bool> offlineMode) {
    const std::string pattern = info.searchGlob();
    const ModelHubClient client = makeClient(downloadBase, offlineMode);
    if (offlineMode.value_or(false)) {
        Logging::debug(kTag + "Searching for models matching " + quoted(pattern) + " in " + config_.modelRepo);
        // Asking for the recorded files first makes a missing offline copy fail as
        // modelUnavailable instead of the client's plain runtime_error. A record that lists no
        // files fails here too, although the client's own offline check would accept it.
        if (client.listFiles(config_.modelRepo, config_.revision, {pattern}).empty()) {
            throw ModelDownloaderError::modelUnavailable("No models found matching " + quoted(pattern) + " in " +
                                                         config_.modelRepo);
        }
        Logging::debug(kTag + "Downloading model " + pattern + " with offline mode: true");
    } else {
        Logging::debug(kTag + "Downloading model " + pattern + " with offline mode: false");
    }
    return client.download(config_.modelRepo, config_.revision, {pattern}, [](const tandro::HubProgress&) {});
}

fs::path ModelDownloader::localRepoFolder(const std::optional<fs::path>& downloadBase) {
    return makeClient(downloadBase, std::nullopt).localRepoFolder(config_.modelRepo);
}

// Passing an error code makes a failed check, such as an unreadable folder, count as a missing
// file instead of throwing.
std::optional<fs::path> ModelDownloader::existingModelFile(const fs::path& folder, const std::string& name) {
    const fs::path url = ModelUtilities::modelFileURL(folder, name);
    std::error_code error;
    if (fs::exists(url, error)) return url;
    return std::nullopt;
}

// Each source is accepted only if the named file is really there, so a model folder without it
// falls through to the cache, and an incomplete cache falls through to the download.
fs::path ModelDownloader::resolveModel(const std::string& name, const ModelInfo& info,
                                       const std::optional<fs::path>& modelFolder,
                                       const std::optional<fs::path>& downloadBase, bool downloadAllowed,
                                       const StateCallback& stateCallback) {
    std::optional<fs::path> localFolder = modelFolder;
    // The argument takes precedence, and the configured folder is not tried as a second choice
    // when the argument lacks the file.
    if (!localFolder && config_.modelFolder) localFolder = fs::path(*config_.modelFolder);
    if (localFolder) {
        if (auto url = existingModelFile(info.folder(*localFolder), name)) {
            Logging::debug(kTag + "Found " + name + " in model folder");
            // A hit in the model folder returns without any state callback, unlike a hit in the
            // cache.
            return *url;
        }
    }

    // The local copy, without the network; any failure here only means "not cached".
    try {
        const fs::path repository = download(info, downloadBase, true);
        if (auto url = existingModelFile(info.folder(repository), name)) {
            Logging::debug(kTag + "Found existing " + name + " in cache");
            if (stateCallback) stateCallback(ModelState::downloaded);
            return *url;
        }
    } catch (const std::exception&) {
    }

    if (!downloadAllowed) {
        throw ModelDownloaderError::modelUnavailable("No model found for " + name + " (download disabled)");
    }
    if (stateCallback) stateCallback(ModelState::downloading);
    // An absent offline mode makes the client go online, whereas the cache attempt above passed
    // true.
    const fs::path repository = download(info, downloadBase, std::nullopt);
    if (auto url = existingModelFile(info.folder(repository), name)) {
        Logging::debug(kTag + "Downloaded " + name);
        if (stateCallback) stateCallback(ModelState::downloaded);
        return *url;
    }
    // A download can succeed and still bring no file of this name, for example when the repository
    // does not contain it.
    throw ModelDownloaderError::modelUnavailable("No model found for " + name);
}

std::string ModelDownloader::resolveModelPath(const std::string& name, const ModelInfo& info,
                                              const std::optional<fs::path>& modelFolder,
                                              const std::optional<fs::path>& downloadBase, bool downloadAllowed,
                                              const StateCallback& stateCallback) {
    return resolveModel(name, info, modelFolder, downloadBase, downloadAllowed, stateCallback).string();
}

bool ModelDownloader::isPatternPresent(const std::string& pattern, const fs::path& folder) {
    std::vector<std::string> leading;
    std::size_t start = 0;
    // The bound includes pattern.size() because a trailing slash leaves `start` exactly there; the
    // final piece is then empty and the loop ends.
    while (start <= pattern.size()) {
        const std::size_t end = pattern.find('/', start);
        const std::string piece = pattern.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty()) {
            if (piece.find('*') != std::string::npos) break;
            leading.push_back(piece);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (leading.empty()) return false;
    fs::path dir = folder;
    for (const auto& piece : leading) dir /= piece;
    std::error_code error;
    if (!fs::exists(dir, error)) return false;
    fs::directory_iterator entries(dir, error);
    // A path that cannot be opened as a folder is treated like an empty one.
    if (error || entries == fs::directory_iterator()) return false;
    // A folder with some files may be what a broken download left: only a finished download's
    // record, with all its files still there, makes the pattern complete.
    return ModelHubClient::completeFiles(folder, pattern).has_value();
}

// One incomplete pattern is enough to send the full list to the hub, and the search stops at the
// first. An empty list counts as all present, so the folder is returned without checking that it
// exists.
fs::path ModelDownloader::ensureModels(const std::vector<std::string>& patterns, const std::optional<fs::path>& downloadBase,
                                       bool downloadAllowed, const ProgressCallback& progressCallback) {
    const fs::path repositoryFolder = localRepoFolder(downloadBase);
    bool allPresent = true;
    for (const auto& pattern : patterns) {
        if (!isPatternPresent(pattern, repositoryFolder)) {
            allPresent = false;
            break;
        }
    }
    if (allPresent) {
        Logging::debug(kTag + "All models found in local cache at " + repositoryFolder.string());
        return repositoryFolder;
    }
    if (!downloadAllowed) {
        throw ModelDownloaderError::modelUnavailable("No local models found for repo '" + config_.modelRepo +
                                                     "' and download is disabled.");
    }
    const ModelHubClient client = makeClient(downloadBase, std::nullopt);
    Logging::info(kTag + "Downloading " + std::to_string(patterns.size()) + " model(s) from " + config_.modelRepo + "...");
    const fs::path folder = client.download(config_.modelRepo, config_.revision, patterns,
                                            [&](const tandro::HubProgress& progress) {
                                                // Calling an empty std::function would throw, and
                                                // the callback is optional.
                                                if (progressCallback) progressCallback(progress);
                                            });
    Logging::info(kTag + "Download complete: " + folder.string());
    return folder;
}

// This asks the hub itself, because the client is not put in offline mode; local records are not
// consulted.
std::vector<std::string> ModelDownloader::listFiles(const std::vector<std::string>& patterns,
                                                    const std::optional<fs::path>& downloadBase) {
    return makeClient(downloadBase, std::nullopt).listFiles(config_.modelRepo, config_.revision, patterns);
}

}  // namespace murmelo
