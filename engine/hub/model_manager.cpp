/*
 * Drives a set of models through download, optional prewarming, loading and unloading, with the
 * real work left to the loader. Each operation reads the current state, skips or refuses what does
 * not fit, and announces progress through setModelState. The mutex guards the state, path,
 * callback and logger name only for short accesses and is not held while the loader works. A
 * standard exception from downloading, prewarming or loading puts the state back to unloaded and
 * is passed on to the caller.
 */
#include "engine/hub/model_manager.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "engine/support/logging.h"
#include "engine/support/pellam_core_error.h"

namespace murmelo {

namespace {

std::string describeError(const std::exception& error) { return error.what(); }

}  // namespace

ModelManager::ModelManager(std::shared_ptr<ModelLoader> loader, std::shared_ptr<ModelDownloader> downloader)
    : downloader_(std::move(downloader)), loader_(std::move(loader)) {}

ModelState ModelManager::modelState() const {
    std::lock_guard lock(mutex_);
    return modelState_;
}

// The callback is copied under the lock but called after its release, so it can query this manager
// without blocking on a lock this call holds. Setting the same state again reports nothing.
void ModelManager::setModelState(ModelState state) {
    ModelState old;
    StateCallback callback;
    {
        std::lock_guard lock(mutex_);
        old = modelState_;
        modelState_ = state;
        if (old == state) return;
        callback = modelStateCallback_;
    }
    if (callback) callback(old, state);
}

ModelManager::StateCallback ModelManager::modelStateCallback() const {
    std::lock_guard lock(mutex_);
    return modelStateCallback_;
}

void ModelManager::setModelStateCallback(StateCallback callback) {
    std::lock_guard lock(mutex_);
    modelStateCallback_ = std::move(callback);
}

std::optional<std::filesystem::path> ModelManager::modelPath() const {
    std::lock_guard lock(mutex_);
    return modelPath_;
}

void ModelManager::setModelPath(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(mutex_);
    modelPath_ = std::move(path);
}

std::optional<std::filesystem::path> ModelManager::modelFolder() const {
    if (auto folder = loader_->modelFolder()) return std::filesystem::path(*folder);
    return std::nullopt;
}

// The name is worked out on first use and then kept, unless setLoggerName supplies one. Namespaces
// are cut at the last "::", so "murmelo::ModelManager" becomes "ModelManager"; if demangling
// fails, the raw type name is used.
std::string ModelManager::loggerName() const {
    std::lock_guard lock(mutex_);
    if (!loggerName_) {
        const char* mangled = typeid(*this).name();
        int status = 0;
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        std::string name = status == 0 && demangled ? demangled : mangled;
        // __cxa_demangle allocates the text with malloc, so it must be freed here, after the copy
        // into `name`. Freeing null is harmless.
        std::free(demangled);
        if (const auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
        loggerName_ = name;
    }
    return *loggerName_;
}

void ModelManager::setLoggerName(std::string name) {
    std::lock_guard lock(mutex_);
    loggerName_ = std::move(name);
}

// Does nothing unless the state is unloaded. If the loader already has a model folder, the state
// goes straight to downloaded without passing through downloading.
void ModelManager::downloadModels(const ModelLoader::ProgressCallback& progress) {
    const ModelState state = modelState();
    if (state != ModelState::unloaded) {
        Logging::debug(tag() + " Models already downloaded (state: " + description(state) + "), skipping download");
        return;
    }
    if (auto folder = loader_->modelFolder()) {
        Logging::debug(tag() + " modelFolder is set, skipping download");
        setModelPath(std::filesystem::path(*folder));
        setModelState(ModelState::downloaded);
        return;
    }
    Logging::info(tag() + " Starting download process...");
    setModelState(ModelState::downloading);
    std::string path;
    try {
        path = loader_->downloadModels(*downloader_, progress);
    } catch (const std::exception& error) {
        // Going back to unloaded lets a later call try again, since any other state would make it
        // return early.
        setModelState(ModelState::unloaded);
        Logging::error(tag() + " Failed to download models: " + describeError(error));
        throw;
    }
    // The path is stored before the state changes, so a callback that hears `downloaded` can
    // already read modelPath().
    setModelPath(std::filesystem::path(path));
    setModelState(ModelState::downloaded);
    Logging::info(tag() + " Models downloaded to " + path);
}

// A path recorded by downloadModels takes precedence over the loader's own folder.
std::filesystem::path ModelManager::requireModelPath() const {
    if (auto path = modelPath()) return *path;
    if (auto folder = loader_->modelFolder()) return std::filesystem::path(*folder);
    throw PellamCoreError::invalidConfiguration(
        "No model path available. Call downloadModels() first, or provide modelFolder.");
}

// Downloads first when needed, then prewarms only from the downloaded state. Already loaded models
// are refused with an error, not skipped.
void ModelManager::prewarmModels() {
    if (modelState() == ModelState::unloaded) downloadModels();
    const std::filesystem::path path = requireModelPath();
    // Read afresh because downloadModels may have changed the state since the first check.
    const ModelState state = modelState();
    if (state == ModelState::prewarmed) {
        Logging::debug(tag() + " Models already prewarmed, skipping");
        return;
    }
    if (state != ModelState::downloaded) {
        throw PellamCoreError::invalidConfiguration("Cannot prewarm in state: " + description(state));
    }
    setModelState(ModelState::prewarming);
    try {
        // The true flag is what sets this call apart from the real load in loadModels, which
        // passes false.
        loader_->loadModels(path.string(), true);
    } catch (const std::exception& error) {
        setModelState(ModelState::unloaded);
        Logging::error(tag() + " Failed to prewarm models: " + describeError(error));
        throw;
    }
    setModelState(ModelState::prewarmed);
    Logging::info(tag() + " Models prewarmed successfully");
}

// Prewarming is optional: both downloaded and prewarmed lead to loading. A call made while another
// step is under way, such as downloading or unloading, throws.
void ModelManager::loadModels() {
    if (modelState() == ModelState::unloaded) downloadModels();
    const std::filesystem::path path = requireModelPath();
    const ModelState state = modelState();
    switch (state) {
    case ModelState::loaded: Logging::debug(tag() + " Models already loaded, skipping"); return;
    case ModelState::prewarmed:
    case ModelState::downloaded: break;
    default: throw PellamCoreError::invalidConfiguration("Cannot load in state: " + description(state));
    }
    setModelState(ModelState::loading);
    try {
        loader_->loadModels(path.string(), false);
    } catch (const std::exception& error) {
        // Only the state is reset; modelPath_ keeps its value.
        setModelState(ModelState::unloaded);
        Logging::error(tag() + " Failed to load models: " + describeError(error));
        throw;
    }
    setModelState(ModelState::loaded);
    Logging::info(tag() + " Models loaded successfully");
}

// States other than loaded and prewarmed are ignored silently. The stored path stays, but the next
// load still passes through downloadModels because the state is unloaded again.
void ModelManager::unloadModels() {
    const ModelState state = modelState();
    if (state != ModelState::loaded && state != ModelState::prewarmed) return;
    setModelState(ModelState::unloading);
    loader_->unloadModels();
    setModelState(ModelState::unloaded);
}

void ModelManager::loadIfNeeded() {
    if (modelState() == ModelState::loaded) return;
    coordinator_.run([this] {
        // Checked again because the models may have been loaded between the first check and this
        // run.
        if (modelState() == ModelState::loaded) return;
        // Returns at once in any state but unloaded, so downloaded or prewarmed models go directly
        // to loading.
        downloadModels();
        loadModels();
    });
}

bool ModelManager::isDownloaded() const {
    const ModelState state = modelState();
    return state == ModelState::loading || state == ModelState::loaded || state == ModelState::downloaded;
}

bool ModelManager::isLoaded() const { return modelState() == ModelState::loaded; }

}  // namespace murmelo
