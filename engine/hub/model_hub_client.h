#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/model_hub/hub_api.h"

namespace murmelo {

// The engine's model-hub client: the hub API client plus an offline mode and a record of
// finished downloads.
//
// Every online download that completes writes, for each of its patterns, the list of files
// the hub listed for it into the repository folder. That record is what tells a complete local
// copy from one that a broken download left half-filled: offline, a pattern's files are the
// recorded ones, and they count as stored only when every one of them is on disk.
class ModelHubClient {
public:
    using ProgressHandler = tandro::HubApi::ProgressHandler;

    // `offlineMode` absent: the client decides, which here means online.
    ModelHubClient(std::optional<std::filesystem::path> downloadBase, std::optional<std::string> token,
                   std::string endpoint, bool useBackgroundSession, std::optional<bool> offlineMode);

    bool isOffline() const { return offline_; }
    // <download base>/models/<repo>.
    std::filesystem::path localRepoFolder(const std::string& repo) const;
    // The repository's files matching any pattern: from the hub, or offline from the records
    // of finished downloads.
    std::vector<std::string> listFiles(const std::string& repo, const std::string& revision,
                                       const std::vector<std::string>& patterns) const;
    // Makes every matching file present in the repository folder and answers the folder.
    // Offline, nothing is fetched: fails unless every recorded file of every pattern is there.
    std::filesystem::path download(const std::string& repo, const std::string& revision,
                                   const std::vector<std::string>& patterns, const ProgressHandler& progress = {}) const;

    // The files a finished download recorded for the pattern, when it recorded any and every
    // one of them is still on disk.
    static std::optional<std::vector<std::string>> completeFiles(const std::filesystem::path& repoFolder,
                                                                 const std::string& pattern);

private:
    static std::filesystem::path recordFile(const std::filesystem::path& repoFolder, const std::string& pattern);

    tandro::HubApi api_;
    bool offline_;
};

}  // namespace murmelo
