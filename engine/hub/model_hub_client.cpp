#include "engine/hub/model_hub_client.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/files/atomic_file.h"
#include "platform/files/bounded_json.h"
#include "platform/http/percent_encoding.h"

namespace murmelo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordFolder = ".download-records";
// A record names a repository's files that match one pattern; far fewer than this holds.
constexpr std::size_t kMaxRecordBytes = 1 << 20;

// A file name for a glob pattern: everything but letters, digits and "-._" escaped.
std::string encodePattern(const std::string& pattern) { return tandro::percentEncode(pattern, "-._"); }

}  // namespace

ModelHubClient::ModelHubClient(std::optional<fs::path> downloadBase, std::optional<std::string> token,
                               std::string endpoint, bool useBackgroundSession, std::optional<bool> offlineMode)
    : api_(std::move(downloadBase), std::move(token), std::move(endpoint), useBackgroundSession),
      offline_(offlineMode.value_or(false)) {}

fs::path ModelHubClient::localRepoFolder(const std::string& repo) const { return api_.localRepoLocation(repo); }

fs::path ModelHubClient::recordFile(const fs::path& repoFolder, const std::string& pattern) {
    return repoFolder / kRecordFolder / (encodePattern(pattern) + ".json");
}

std::optional<std::vector<std::string>> ModelHubClient::completeFiles(const fs::path& repoFolder,
                                                                      const std::string& pattern) {
    std::vector<std::string> files;
    try {
        files = tandro::readBoundedJsonFile(recordFile(repoFolder, pattern), kMaxRecordBytes).get<std::vector<std::string>>();
    } catch (const std::exception&) {
        // Missing, unreadable, too long, nested too deeply or not a list of names.
        return std::nullopt;
    }
    for (const auto& file : files) {
        std::error_code error;
        if (!tandro::isSafeRepositoryPath(file) || !fs::is_regular_file(repoFolder / file, error)) return std::nullopt;
    }
    return files;
}

std::vector<std::string> ModelHubClient::listFiles(const std::string& repo, const std::string& revision,
                                                   const std::vector<std::string>& patterns) const {
    if (!offline_) return api_.getFilenames(repo, revision, patterns);
    std::vector<std::string> names;
    const fs::path folder = localRepoFolder(repo);
    for (const auto& pattern : patterns) {
        if (auto files = completeFiles(folder, pattern)) {
            for (auto& file : *files) {
                if (std::find(names.begin(), names.end(), file) == names.end()) names.push_back(std::move(file));
            }
        }
    }
    return names;
}

fs::path ModelHubClient::download(const std::string& repo, const std::string& revision,
                                  const std::vector<std::string>& patterns, const ProgressHandler& progress) const {
    const fs::path folder = localRepoFolder(repo);
    if (offline_) {
        for (const auto& pattern : patterns) {
            if (!completeFiles(folder, pattern)) {
                throw std::runtime_error("The files matching \"" + pattern + "\" of " + repo + " are not stored locally");
            }
        }
        return folder;
    }
    const fs::path result = api_.snapshot(repo, revision, patterns, progress);
    // Record what a complete copy holds, pattern by pattern, once every listed file is in place.
    const auto names = api_.getFilenames(repo, revision, patterns);
    std::error_code error;
    fs::create_directories(result / kRecordFolder, error);
    for (const auto& pattern : patterns) {
        std::vector<std::string> matching;
        bool allPresent = true;
        for (const auto& name : names) {
            if (fnmatch(pattern.c_str(), name.c_str(), 0) != 0) continue;
            matching.push_back(name);
            allPresent = allPresent && fs::is_regular_file(result / name, error);
        }
        // Nothing of it on the hub, or a file listed meanwhile that is not here: nothing to vouch for.
        if (matching.empty() || !allPresent) continue;
        tandro::writeFileAtomically(recordFile(result, pattern), nlohmann::json(matching).dump());
    }
    return result;
}

}  // namespace murmelo
