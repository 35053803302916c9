#include "platform/model_repository/checkpoint_model_installer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/http/http_error.h"
#include "platform/ml/ml_error.h"
#include "platform/tokenizer/bpe_tokenizer.h"
#include "platform/model_repository/checkpoint_config_error.h"
#include "platform/model_repository/checkpoint_index.h"
#include "platform/model_repository/checkpoint_json.h"
#include "platform/model_repository/checkpoint_repository.h"
#include "platform/model_repository/converted_size_estimate.h"
#include "platform/model_repository/install_lock.h"
#include "platform/model_repository/model_folder.h"
#include "platform/model_repository/whisper_checkpoint_config.h"
#include "platform/model_repository/whisper_checkpoint_converter.h"

namespace tandro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRevision = "main";
constexpr const char* kGenerationConfigFile = "generation_config.json";

// The process's lock of one model folder. Waiting for it stops when the install is cancelled
// (a condition variable rather than a timed mutex: the latter's timed wait is a call the thread
// sanitizer does not see, so it took every unlock for a wrong one).
struct FolderLock {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
};

std::shared_ptr<FolderLock> lockFor(const fs::path& folder) {
    static std::mutex registryMutex;
    static std::map<std::string, std::shared_ptr<FolderLock>> locks;
    std::lock_guard lock(registryMutex);
    auto& entry = locks[folder.lexically_normal().string()];
    if (!entry) entry = std::make_shared<FolderLock>();
    return entry;
}

void throwIfCancelled(const std::stop_token& cancel, const std::string& name) {
    if (cancel.stop_requested()) throw HttpError(HttpError::Kind::cancelled, "installing " + name + " was cancelled");
}

// Holds a folder's lock for its lifetime; taking it gives up when `cancel` stops first.
class FolderLockHold {
public:
    FolderLockHold(FolderLock& lock, const std::stop_token& cancel, const std::string& name) : lock_(lock) {
        std::unique_lock guard(lock_.mutex);
        while (!lock_.released.wait_for(guard, std::chrono::milliseconds(100), [this] { return !lock_.held; })) {
            throwIfCancelled(cancel, name);
        }
        lock_.held = true;
    }
    ~FolderLockHold() {
        {
            std::lock_guard guard(lock_.mutex);
            lock_.held = false;
        }
        lock_.released.notify_all();
    }
    FolderLockHold(const FolderLockHold&) = delete;
    FolderLockHold& operator=(const FolderLockHold&) = delete;

private:
    FolderLock& lock_;
};

// A side file of the checkpoint (config.json, its generation settings, the shard index), read
// with the converter's caps on size and nesting.
nlohmann::json readJson(const fs::path& file, const std::string& repository) {
    try {
        return readCheckpointJson(file);
    } catch (const CheckpointConfigError& e) {
        throw HubError(HubError::Kind::unusable,
                       file.filename().string() + " of " + repository + " is not usable: " + e.what());
    }
}

// The most a file of the checkpoint other than the weights may have: the side files' cap for its
// JSON settings and shard index, the tokenizer's for the tokenizer and its configuration.
std::optional<std::uint64_t> capOf(const std::string& name) {
    if (name == kCheckpointConfigFile || name == kGenerationConfigFile || name == kCheckpointIndexFile) {
        return kMaxCheckpointJsonBytes;
    }
    if (name == "tokenizer.json" || name == "tokenizer_config.json") return BpeTokenizer::kMaxFileBytes;
    return std::nullopt;
}

// Whether the system's reason for a failed write says the volume is full.
bool isNoSpace(std::error_code cause) {
    return cause == std::errc::no_space_on_device || cause == std::error_code(EDQUOT, std::generic_category());
}

// The system's reason when a failure of the conversion was one to write its files (the disk, not
// the checkpoint); nothing otherwise.
std::optional<std::error_code> writeFailureOf(const std::exception& failure) {
    if (const auto* write = dynamic_cast<const murmelo::MLWriteError*>(&failure)) return write->cause();
    if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
        const std::error_code cause = system->code();
        for (const std::errc disk : {std::errc::no_space_on_device, std::errc::read_only_file_system,
                                     std::errc::permission_denied, std::errc::operation_not_permitted,
                                     std::errc::file_too_large, std::errc::io_error}) {
            if (cause == disk) return cause;
        }
        if (cause == std::error_code(EDQUOT, std::generic_category())) return cause;
    }
    return std::nullopt;
}

std::string megabytes(std::uintmax_t bytes) {
    std::ostringstream text;
    text << (bytes + 999'999) / 1'000'000 << " MB";
    return text.str();
}

// Bytes of a listed file already on disk: the whole file, or what a partial download holds.
std::int64_t bytesOnDisk(const fs::path& folder, const HubFile& file) {
    std::error_code error;
    const fs::path target = folder / file.name;
    if (fs::is_regular_file(target, error)) {
        const auto size = static_cast<std::int64_t>(fs::file_size(target, error));
        if (!error && (!file.size || size == *file.size)) return size;
    }
    const fs::path partial = HubApi::partialFile(target);
    if (fs::is_regular_file(partial, error)) {
        const auto size = static_cast<std::int64_t>(fs::file_size(partial, error));
        if (!error && file.size && size <= *file.size) return size;
    }
    return 0;
}

// Folds the download's byte counts and the conversion's fraction into one monotonic count.
class InstallProgress {
public:
    InstallProgress(const CheckpointModelInstaller::ProgressHandler& handler, std::int64_t downloadBytes,
                    std::int64_t conversionUnits)
        : handler_(handler), downloadBytes_(downloadBytes), conversionUnits_(std::max<std::int64_t>(conversionUnits, 1)) {
        progress_.totalUnitCount = downloadBytes_ + conversionUnits_;
    }

    void download(const HubProgress& reported) {
        std::int64_t done = reported.completedUnitCount;
        if (reported.totalUnitCount > downloadBytes_ && reported.totalUnitCount > 0) {
            done = static_cast<std::int64_t>(static_cast<long double>(done) * downloadBytes_ / reported.totalUnitCount);
        }
        emit(std::min(done, downloadBytes_));
    }
    void conversion(double fraction) {
        emit(downloadBytes_ + static_cast<std::int64_t>(std::floor(fraction * static_cast<double>(conversionUnits_))));
    }
    void finish() { emit(progress_.totalUnitCount); }

private:
    void emit(std::int64_t completed) {
        completed = std::clamp<std::int64_t>(completed, progress_.completedUnitCount, progress_.totalUnitCount);
        if (completed == progress_.completedUnitCount && reported_) return;
        progress_.completedUnitCount = completed;
        reported_ = true;
        if (handler_) handler_(progress_);
    }

    const CheckpointModelInstaller::ProgressHandler& handler_;
    std::int64_t downloadBytes_;
    std::int64_t conversionUnits_;
    HubProgress progress_;
    bool reported_ = false;
};

// Removes the given files of a repository folder and the folders left empty up to `stop`.
void removeCheckpointFiles(const fs::path& folder, const std::vector<HubFile>& files, const fs::path& stop) {
    std::error_code error;
    for (const auto& file : files) {
        fs::remove(folder / file.name, error);
        fs::remove(HubApi::partialFile(folder / file.name), error);
        for (fs::path parent = (folder / file.name).parent_path(); parent != folder && parent.has_relative_path();
             parent = parent.parent_path()) {
            if (!fs::remove(parent, error)) break;
        }
    }
    for (fs::path parent = folder; parent != stop && parent.has_relative_path(); parent = parent.parent_path()) {
        if (!fs::is_empty(parent, error) || !fs::remove(parent, error)) break;
    }
}

}  // namespace

CheckpointModelInstaller::CheckpointModelInstaller(HubApi hub, fs::path storeFolder)
    : hub_(std::move(hub)), storeFolder_(std::move(storeFolder)), freeSpace_(&CheckpointModelInstaller::availableSpace) {}

std::optional<std::uintmax_t> CheckpointModelInstaller::availableSpace(const fs::path& path) {
    std::error_code error;
    fs::path existing = fs::absolute(path, error);
    while (!existing.empty() && !fs::exists(existing, error)) {
        if (existing == existing.parent_path()) break;
        existing = existing.parent_path();
    }
    const auto space = fs::space(existing, error);
    if (error) return std::nullopt;
    return space.available;
}

fs::path CheckpointModelInstaller::install(const std::string& engineFolderName, const ProgressHandler& progress,
                                           std::stop_token cancel) const {
    if (engineFolderName.find('/') != std::string::npos || !isSafeRepositoryPath(engineFolderName)) {
        throw HubError(HubError::Kind::unsafePath, "Invalid model name \"" + engineFolderName + "\"");
    }
    const fs::path folder = modelFolder(engineFolderName);
    auto alreadyComplete = [&] {
        if (!isCompleteModelFolder(folder)) return false;
        if (progress) progress(HubProgress{1, 1});
        return true;
    };
    if (alreadyComplete()) return folder;
    const auto repository = checkpointRepositoryFor(engineFolderName);
    if (!repository) {
        throw HubError(HubError::Kind::httpStatus, "No public checkpoint is known for the model " + engineFolderName, 404);
    }
    const auto lock = lockFor(folder);
    const FolderLockHold guard(*lock, cancel, engineFolderName);
    // A store that cannot be made is named by the system's reason (a read-only disk, no
    // permission), as a store that exists but cannot be written is later.
    std::error_code error;
    fs::create_directories(storeFolder_, error);
    if (error) {
        throw HubError(HubError::Kind::fileWrite,
                       "Could not create the model folder " + storeFolder_.string() + ": " + error.message(), error);
    }
    // Other processes of the user share the store: one install at a time, the others then find
    // the folder complete.
    const InstallLock storeLock(storeFolder_, cancel);
    if (alreadyComplete()) return folder;
    // The folder of an older install recorded no verification: its tokenizer is checked now,
    // without the network, and a folder that passes is kept.
    if (hasModelFolderMarker(folder)) {
        if (const auto tokenizerBytes = verifyModelFolderTokenizer(folder);
            tokenizerBytes && writeModelFolderMarker(folder, *repository, kRevision, *tokenizerBytes) &&
            alreadyComplete()) {
            return folder;
        }
    }
    return installLocked(engineFolderName, *repository, progress, cancel);
}

fs::path CheckpointModelInstaller::installLocked(const std::string& name, const std::string& repository,
                                                 const ProgressHandler& progressHandler, std::stop_token cancel) const {
    const fs::path checkpoint = hub_.localRepoLocation(repository);

    // The listing first: it shows at once whether the checkpoint exists, and every file fetched
    // below is checked against it (size, and SHA-256 or git blob id).
    const std::vector<HubFile> listed = hub_.listFiles(repository, kRevision, {"*"});
    auto find = [&](const std::string& file) -> const HubFile* {
        const auto it = std::find_if(listed.begin(), listed.end(), [&](const HubFile& f) { return f.name == file; });
        return it == listed.end() ? nullptr : &*it;
    };
    const HubFile* configFile = find(kCheckpointConfigFile);
    if (!configFile || !find("tokenizer.json")) {
        throw HubError(HubError::Kind::invalidResponse,
                       "The checkpoint " + repository + " lacks config.json or tokenizer.json");
    }
    // Every file the install will fetch must be checkable, before the first of them is fetched,
    // and so must its cap when it is parsed whole: a file listed past its cap is refused before
    // anything is fetched. Only those files: the entry of a file that is never fetched (another
    // precision's weights beside the ones used) refuses nothing. The shards an index names are
    // known only from the index, and are checked before any of them is fetched.
    const HubFile* index = find(kCheckpointIndexFile);
    const auto requireUsable = [&](const HubFile& file) {
        HubApi::requireCheckable(file, repository);
        if (const auto cap = capOf(file.name)) HubApi::requireListedSizeWithin(file, *cap, repository);
    };
    requireUsable(*configFile);
    if (const HubFile* generation = find(kGenerationConfigFile)) requireUsable(*generation);
    for (const auto& kept : kCheckpointFilesKeptInModelFolder) {
        if (const HubFile* file = find(kept)) requireUsable(*file);
    }
    if (index) {
        requireUsable(*index);
    } else if (const HubFile* single = find(kCheckpointWeightsFile)) {
        requireUsable(*single);
    }
    // The network's configuration first, with its generation settings: numbers no Whisper-family
    // model has end the install before any weight byte is fetched.
    std::vector<HubFile> configFiles{*configFile};
    if (const HubFile* generation = find(kGenerationConfigFile)) configFiles.push_back(*generation);
    hub_.fetchListedFiles(repository, kRevision, configFiles, {}, cancel);
    std::error_code error;
    if (configFiles.size() == 1) fs::remove(checkpoint / kGenerationConfigFile, error);
    try {
        WhisperCheckpointConfig::read(checkpoint);
    } catch (const CheckpointConfigError& e) {
        throw HubError(HubError::Kind::unusable, "The checkpoint " + repository + " is not usable: " + e.what());
    }
    throwIfCancelled(cancel, name);

    std::vector<HubFile> files;
    for (const auto& kept : kCheckpointFilesKeptInModelFolder) {
        if (const HubFile* file = find(kept)) files.push_back(*file);
    }
    std::vector<HubFile> weights;
    if (index) {
        hub_.fetchListedFiles(repository, kRevision, {*index}, {}, cancel);
        files.push_back(*index);
        const nlohmann::json indexJson = readJson(checkpoint / kCheckpointIndexFile, repository);
        std::vector<std::string> shards;
        try {
            shards = shardsOfCheckpointIndex(indexJson);
        } catch (const std::runtime_error& e) {
            throw HubError(HubError::Kind::unusable, "The checkpoint " + repository + ": " + e.what());
        }
        for (const auto& shard : shards) {
            const HubFile* file = find(shard);
            if (!file) {
                throw HubError(HubError::Kind::invalidResponse,
                               "The checkpoint " + repository + " does not have its weight file " + shard);
            }
            weights.push_back(*file);
        }
        for (const auto& shard : weights) requireUsable(shard);
    } else if (const HubFile* single = find(kCheckpointWeightsFile)) {
        weights.push_back(*single);
        // A stale index of an earlier sharded download would make the converter look for shards.
        fs::remove(checkpoint / kCheckpointIndexFile, error);
    } else {
        throw HubError(HubError::Kind::invalidResponse, "The checkpoint " + repository + " has no safetensors weights");
    }
    files.insert(files.end(), weights.begin(), weights.end());

    // Room for what is still to download and for the converted folder.
    std::int64_t downloadBytes = 0, remainingBytes = 0, weightBytes = 0;
    for (const auto& file : files) {
        if (!file.size) continue;
        downloadBytes += *file.size;
        remainingBytes += *file.size - bytesOnDisk(checkpoint, file);
    }
    for (const auto& file : weights) weightBytes += file.size.value_or(0);
    const std::uintmax_t needed = checkFreeSpace(name, repository, weights, static_cast<std::uintmax_t>(remainingBytes),
                                                 static_cast<std::uintmax_t>(weightBytes), cancel);
    throwIfCancelled(cancel, name);
    // A volume that fills up during the install (another program writing, a quota reached) is
    // named with the space the install needed and what is free now.
    const auto diskFailure = [&](const std::string& message, std::error_code cause) {
        HubError::DiskSpace space;
        if (isNoSpace(cause)) {
            const auto available = freeSpace_ ? freeSpace_(storeFolder_) : std::nullopt;
            if (available && *available < needed) space = {needed, available};
        }
        return HubError(HubError::Kind::fileWrite, message, cause, space);
    };

    InstallProgress progress(progressHandler, downloadBytes, weightBytes);
    try {
        hub_.fetchListedFiles(repository, kRevision, files, [&](const HubProgress& p) { progress.download(p); }, cancel);
    } catch (const HubError& e) {
        if (e.kind() != HubError::Kind::fileWrite || !e.cause()) throw;
        throw diskFailure(e.what(), e.cause());
    }
    throwIfCancelled(cancel, name);

    const fs::path folder = modelFolder(name);
    const fs::path staging = storeFolder_ / ("." + name + ".installing");
    fs::remove_all(staging, error);
    try {
        try {
            convertWhisperCheckpoint(checkpoint, staging, [&](double fraction) {
                throwIfCancelled(cancel, name);
                progress.conversion(fraction);
            });
        } catch (const HttpError&) {
            throw;
        } catch (const std::exception& e) {
            // Writing the models failed: the disk's fault, not the checkpoint's. The free space
            // is measured once the partial folder is gone, as the user will find the disk.
            if (const auto cause = writeFailureOf(e)) {
                fs::remove_all(staging, error);
                throw diskFailure("The model folder " + staging.string() + " could not be written: " + e.what(), *cause);
            }
            throw HubError(HubError::Kind::unusable,
                           "The checkpoint " + repository + " could not be converted: " + e.what());
        }
        // The folder counts as complete only with a tokenizer that parses.
        const auto tokenizerBytes = verifyModelFolderTokenizer(staging);
        if (!tokenizerBytes) {
            throw HubError(HubError::Kind::unusable,
                           "The tokenizer.json of " + repository + " could not be read as a tokenizer");
        }
        if (!writeModelFolderMarker(staging, repository, kRevision, *tokenizerBytes)) {
            throw HubError(HubError::Kind::fileWrite, "Could not write the model folder " + staging.string());
        }
        // Whatever is at the final name is incomplete (a complete folder returned earlier).
        fs::remove_all(folder, error);
        fs::rename(staging, folder, error);
        if (error) {
            throw HubError(HubError::Kind::fileWrite,
                           "Could not move the model folder into " + folder.string() + ": " + error.message(), error);
        }
    } catch (...) {
        fs::remove_all(staging, error);
        throw;
    }
    removeCheckpointFiles(checkpoint, files, hub_.downloadBase() / "models");
    progress.finish();
    return folder;
}

std::uintmax_t CheckpointModelInstaller::checkFreeSpace(const std::string& name, const std::string& repository,
                                                        const std::vector<HubFile>& weights, std::uintmax_t remainingBytes,
                                                        std::uintmax_t weightBytes, std::stop_token cancel) const {
    const auto available = freeSpace_ ? freeSpace_(storeFolder_) : std::nullopt;
    if (!available) return remainingBytes + weightBytes;
    // The converted folder (F16 matrices, F32 vectors) takes at least half the weights' bytes (all
    // of them F32 matrices) and at most as many (all F16): only between the two does it matter
    // which, and then the weights' own headers tell it (F32 matrices halve, F16 ones do not,
    // whatever config.json claims). Unreadable headers keep the full estimate.
    std::uintmax_t needed = remainingBytes + weightBytes;
    if (needed > *available && remainingBytes + weightBytes / 2 <= *available) {
        if (const auto converted = convertedBytesOf(repository, weights, cancel)) needed = remainingBytes + *converted;
    } else if (needed > *available) {
        needed = remainingBytes + weightBytes / 2;
    }
    if (needed > *available) {
        throw HubError(HubError::Kind::insufficientSpace,
                       "Not enough disk space to install " + name + ": " + megabytes(needed) + " needed, " +
                           megabytes(*available) + " free",
                       std::make_error_code(std::errc::no_space_on_device), HubError::DiskSpace{needed, *available});
    }
    return needed;
}

std::optional<std::uintmax_t> CheckpointModelInstaller::convertedBytesOf(const std::string& repository,
                                                                         const std::vector<HubFile>& weights,
                                                                         std::stop_token cancel) const {
    std::uintmax_t total = 0;
    try {
        for (const auto& file : weights) {
            const auto length = ConvertedSizeEstimate::headerLength(hub_.readFileStart(repository, kRevision, file, 8, cancel));
            if (!length || (file.size && *length + 8 > static_cast<std::uint64_t>(*file.size))) return std::nullopt;
            const std::string start = hub_.readFileStart(repository, kRevision, file, static_cast<std::size_t>(8 + *length), cancel);
            if (start.size() != 8 + *length) return std::nullopt;
            const auto converted = ConvertedSizeEstimate::convertedBytes(std::string_view(start).substr(8));
            if (!converted) return std::nullopt;
            total += *converted;
        }
    } catch (const HttpError& e) {
        if (e.kind() == HttpError::Kind::cancelled) throw;
        return std::nullopt;
    } catch (const HubError&) {
        return std::nullopt;
    }
    return total;
}

}  // namespace tandro
