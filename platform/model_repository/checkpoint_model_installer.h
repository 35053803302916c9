#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/model_hub/hub_api.h"
#include "platform/model_hub/hub_progress.h"

namespace tandro {

// Fills the local model store from public Whisper checkpoints.
//
// install(name) makes <store>/<name> from the checkpoint repository checkpointRepositoryFor(name):
// it lists the repository (sizes, SHA-256 or git blob ids), fetches the checkpoint's config.json
// and generation_config.json (each refused when listed past the side files' cap) and checks every
// number of the network against what a Whisper-family model can have, checks that the remaining
// download plus the converted folder fit on the store's volume,
// downloads config.json, generation_config.json, tokenizer.json, tokenizer_config.json and the
// weights (model.safetensors, or the index and every shard it names) into the hub's local
// repository folder (resuming partial files, each file checked against the listing), converts them
// into a hidden folder next to the final one, checks that its tokenizer parses, writes the
// completeness marker last and renames the folder into place in one step. Every file it fetches
// must be listed with its size and a digest (HubError unverifiable otherwise, before any byte is
// fetched; a shard before any weight byte); the entries of listed files it does not fetch are not
// looked at.
// The downloaded checkpoint files are deleted once the converted models have loaded. A failed or
// cancelled run leaves nothing at the final name (downloaded files stay for a later resume).
//
// Files parsed whole are capped before a byte of them is fetched, by their listed sizes: the
// side files (config.json, generation_config.json, the shard index) at kMaxCheckpointJsonBytes,
// tokenizer.json and tokenizer_config.json at BpeTokenizer::kMaxFileBytes. The weights' headers
// are read within SafetensorsHeader's caps, by the free-space estimate and by the conversion.
//
// Errors: HttpError for transport failures and cancellation; HubError for everything else
// (httpStatus 404 for a model with no known checkpoint or a repository the hub does not have,
// insufficientSpace with the space needed and free, checksumMismatch, invalidResponse for an
// answer of the hub that cannot be used (a listing without config.json or tokenizer.json, past its
// cap or nesting limit, not JSON, with a malformed entry of a file to fetch), unusable for a
// checkpoint that cannot be used, fileWrite with the system's reason for local files or the store
// folder that cannot be written or made, with the space needed and free, measured once the
// partial files are gone, when the volume filled up during the install).
//
// Installs into one store run one at a time, also across processes (a lock on the store folder):
// a second waits for the first (or until its `cancel` stops) and then finds the folder complete. Any failure of the conversion
// itself is reported as an unusable checkpoint (HubError unusable), except a failure to write
// the converted files (HubError fileWrite).
class CheckpointModelInstaller {
public:
    // Free bytes on the volume holding a path; nothing when that cannot be told.
    using FreeSpaceQuery = std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)>;
    // One byte count over the downloads and the conversion (converting counts as many units as
    // the weight files have bytes); monotonic, ending at exactly 1.
    using ProgressHandler = std::function<void(const HubProgress&)>;

    CheckpointModelInstaller(HubApi hub, std::filesystem::path storeFolder);

    // Replaces the free-space query (tests refuse with it); the default asks the file system.
    void setFreeSpaceQuery(FreeSpaceQuery query) { freeSpace_ = std::move(query); }
    static std::optional<std::uintmax_t> availableSpace(const std::filesystem::path& path);

    std::filesystem::path modelFolder(const std::string& engineFolderName) const { return storeFolder_ / engineFolderName; }

    // The complete model folder of the name: at once when it is already complete (no network),
    // else after installing it.
    std::filesystem::path install(const std::string& engineFolderName, const ProgressHandler& progress = {},
                                  std::stop_token cancel = {}) const;

private:
    std::filesystem::path installLocked(const std::string& engineFolderName, const std::string& repository,
                                        const ProgressHandler& progress, std::stop_token cancel) const;
    // Throws insufficientSpace when what is left to download and the converted folder do not fit;
    // answers the space the install needs.
    std::uintmax_t checkFreeSpace(const std::string& name, const std::string& repository, const std::vector<HubFile>& weights,
                        std::uintmax_t remainingBytes, std::uintmax_t weightBytes, std::stop_token cancel) const;
    // What converting the weight files writes, told from their headers on the hub; nothing when
    // a header cannot be read.
    std::optional<std::uintmax_t> convertedBytesOf(const std::string& repository, const std::vector<HubFile>& weights,
                                                   std::stop_token cancel) const;

    HubApi hub_;
    std::filesystem::path storeFolder_;
    FreeSpaceQuery freeSpace_;
};

}  // namespace tandro
