#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/model_hub/hub_error.h"
#include "platform/model_hub/hub_progress.h"

namespace tandro {

class HttpClient;

// A small client of the public model hub's HTTP API.
//
// Files of a repository are listed at a revision (GET <endpoint>/api/models/<repo>/revision/<rev>)
// and fetched one by one (GET <endpoint>/<repo>/resolve/<rev>/<path>) into the repository's local
// folder, <download base>/models/<repo id>/, at their repository-relative paths. A file is written
// under a temporary name and renamed into place once complete, so a broken download never leaves
// a partial file under the real name; a file whose local size equals the listed size is not
// fetched again. Glob patterns follow fnmatch(3) without flags: "*" matches any run of characters,
// "/" included.
//
// Calls block; use them from worker threads. One client may serve several threads.
class HubApi {
public:
    using ProgressHandler = std::function<void(const HubProgress&)>;

    // Absent values take the defaults below. The background-session flag is kept for callers
    // that pass it; transfers always run in the calling thread.
    explicit HubApi(std::optional<std::filesystem::path> downloadBase = std::nullopt,
                    std::optional<std::string> hfToken = std::nullopt, std::optional<std::string> endpoint = std::nullopt,
                    bool useBackgroundSession = false);

    // The public hub, or the address in TANDRO_HUB_ENDPOINT when that is set and not empty
    // (offline mirrors, tests).
    static std::string defaultEndpoint();
    // $XDG_CACHE_HOME/tandro/hub, else $HOME/.cache/tandro/hub, else a "tandro-hub" folder in the
    // system's temporary folder.
    static std::filesystem::path defaultDownloadBase();

    const std::filesystem::path& downloadBase() const { return downloadBase_; }
    const std::string& endpoint() const { return endpoint_; }
    const std::optional<std::string>& hfToken() const { return hfToken_; }
    bool useBackgroundSession() const { return useBackgroundSession_; }

    // <download base>/models/<repo id>.
    std::filesystem::path localRepoLocation(const std::string& repoId) const;

    // The repository's file names at the revision that match any of the patterns, in the hub's
    // order (each name once). Throws HubError for a refusal or an unreadable answer, HttpError
    // when the hub cannot be reached.
    std::vector<std::string> getFilenames(const std::string& repoId, const std::string& revision,
                                          const std::vector<std::string>& globs) const;

    // Fetches every matching file into the local repository folder and answers that folder.
    // The handler hears 0 before the first byte, each received piece, and completion (fraction 1).
    // Names that would leave the folder (absolute, "..") fail the whole call before anything is
    // fetched.
    std::filesystem::path snapshot(const std::string& repoId, const std::string& revision,
                                   const std::vector<std::string>& globs, const ProgressHandler& progress = {}) const;

    // Fetches single files of a repository (no listing) into its local folder; a file the hub does
    // not have fails with HubError (status 404).
    std::filesystem::path downloadFiles(const std::string& repoId, const std::string& revision,
                                        const std::vector<std::string>& fileNames) const;

private:
    struct ListedFile {
        std::string name;
        std::optional<std::int64_t> size;
    };
    std::vector<ListedFile> listFiles(const std::string& repoId, const std::string& revision,
                                      const std::vector<std::string>& globs) const;
    void fetchFile(const std::string& repoId, const std::string& revision, const std::string& name,
                   const std::filesystem::path& target, const std::function<void(std::int64_t)>& onLength,
                   const std::function<void(std::int64_t)>& onBytes) const;

    std::filesystem::path downloadBase_;
    std::optional<std::string> hfToken_;
    std::string endpoint_;
    bool useBackgroundSession_;
};

// Percent-encodes every byte of a path segment outside A-Z a-z 0-9 - . _ ~, keeping "/" between
// segments.
std::string encodeHubPath(const std::string& path);
// Whether a repository-relative name stays inside its folder: relative, no empty, "." or ".."
// segment, no backslash or NUL.
bool isSafeRepositoryPath(const std::string& path);

}  // namespace tandro
