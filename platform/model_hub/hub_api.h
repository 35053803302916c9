#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/model_hub/hub_error.h"
#include "platform/model_hub/hub_file.h"
#include "platform/model_hub/hub_progress.h"

namespace tandro {

class HttpClient;
struct HttpRequest;
struct HttpResponse;

// A small client of the public model hub's HTTP API.
//
// Files of a repository are listed at a revision (GET <endpoint>/api/models/<repo>/revision/<rev>,
// an answer of at most kMaxListingBytes) and fetched one by one (GET
// <endpoint>/<repo>/resolve/<rev>/<path>) into the repository's local folder,
// <download base>/models/<repo id>/, at their repository-relative paths. A file is written under
// "<name>.incomplete" and renamed into place only once it matches the listing: its listed size
// always (no byte past it is written: a longer body ends the transfer), its SHA-256 when listed,
// else its git blob id when listed. A file whose local size equals the listed size is not fetched
// again. A partial file left by an earlier call or by a connection cut off mid-way is resumed with
// an HTTP range request (a transfer that breaks or stalls below the policy's minimum rate is
// retried a few times within one call, each time from where it stopped). Answers 429 and 503 are
// waited out as the hub asks (Retry-After in seconds or as an HTTP date, else a doubling pause;
// never longer than the policy's longest pause) a few times. Redirects (the hub
// serves large files from a separate file host) are followed, never from https to plain http.
// Glob patterns follow fnmatch(3) without flags: "*" matches any run of characters, "/"
// included.
//
// Calls block; use them from worker threads. One client may serve several threads.
class HubApi {
public:
    using ProgressHandler = std::function<void(const HubProgress&)>;

    // Transfers of one file per call: the first and the retries after a broken connection.
    static constexpr int kTransferAttempts = 4;
    // Larger listed sizes are taken for a broken answer (4 TiB).
    static constexpr std::int64_t kMaxListedFileSize = std::int64_t{1} << 42;
    // The longest file list read; a longer answer is refused as unusable (16 MiB).
    static constexpr std::size_t kMaxListingBytes = std::size_t{16} << 20;
    // The deepest nesting of a file list read (the hub's own lists are four levels deep).
    static constexpr int kMaxListingDepth = 8;

    // How transfers cope with a slow, busy or broken hub.
    struct TransferPolicy {
        // Transfers of one file per call: the first and the resumes after a broken or stalled one.
        int attempts = kTransferAttempts;
        // Answers 429 or 503 waited out per request before the status fails the call.
        int busyRetries = 5;
        // The pause after a busy answer without Retry-After; doubles each time.
        std::chrono::milliseconds busyPause{std::chrono::seconds(2)};
        // The longest pause, whatever Retry-After asks.
        std::chrono::milliseconds longestBusyPause{std::chrono::minutes(2)};
        // A transfer slower than this over a whole `stallWindow` (header lines included) is taken
        // for stalled (below it, even the smallest model takes hours); a stalled transfer is
        // resumed, not started over.
        std::size_t minimumBytesPerSecond = 16 * 1024;
        std::chrono::milliseconds stallWindow{std::chrono::seconds(30)};
        // The head of every answer must have arrived this long after its request.
        std::chrono::milliseconds headDeadline{std::chrono::seconds(30)};
        // Waits out a pause; returns early when the token is stopped. Not set: sleeps.
        std::function<void(std::chrono::milliseconds, std::stop_token)> pause = nullptr;
    };

    // Absent values take the defaults below. The background-session flag is kept for callers
    // that pass it; transfers always run in the calling thread.
    explicit HubApi(std::optional<std::filesystem::path> downloadBase = std::nullopt,
                    std::optional<std::string> hfToken = std::nullopt, std::optional<std::string> endpoint = std::nullopt,
                    bool useBackgroundSession = false);

    // The public hub, or the address in TANDRO_HUB_ENDPOINT when that is set and not empty
    // (offline mirrors, tests).
    static std::string defaultEndpoint();
    // "tandro/hub" in the user's cache folder (userFolder: $XDG_CACHE_HOME, else ~/.cache of
    // $HOME or of the password database).
    static std::filesystem::path defaultDownloadBase();

    const std::filesystem::path& downloadBase() const { return downloadBase_; }
    const std::string& endpoint() const { return endpoint_; }
    const std::optional<std::string>& hfToken() const { return hfToken_; }
    bool useBackgroundSession() const { return useBackgroundSession_; }
    const TransferPolicy& transferPolicy() const { return policy_; }
    void setTransferPolicy(TransferPolicy policy) { policy_ = std::move(policy); }

    // <download base>/models/<repo id>.
    std::filesystem::path localRepoLocation(const std::string& repoId) const;
    // Where the download of `target` is kept until it is complete: "<target>.incomplete".
    static std::filesystem::path partialFile(const std::filesystem::path& target);
    // Throws HubError unverifiable when the listing gives `file` without its size or without
    // either digest, and invalidResponse when its size or digest could not be read: such a file
    // is never fetched.
    static void requireCheckable(const HubFile& file, const std::string& repoId);
    // Throws HubError unusable when the listing gives `file` more than `cap` bytes: a file that
    // is parsed whole is refused before any byte of it is fetched.
    static void requireListedSizeWithin(const HubFile& file, std::uint64_t cap, const std::string& repoId);

    // The repository's file names at the revision that match any of the patterns, in the hub's
    // order (each name once). Throws HubError for a refusal or an unreadable answer, HttpError
    // when the hub cannot be reached.
    std::vector<std::string> getFilenames(const std::string& repoId, const std::string& revision,
                                          const std::vector<std::string>& globs) const;
    // The same listing with each file's size and SHA-256 where the hub gives them. An answer that
    // is not JSON, is nested deeper than kMaxListingDepth or names no files is unreadable (HubError
    // invalidResponse). A negative or absurd size, or a malformed sum, marks only its own file
    // (HubFile::unreadable), which is then refused if it is to be fetched.
    std::vector<HubFile> listFiles(const std::string& repoId, const std::string& revision,
                                   const std::vector<std::string>& globs) const;
    // The files of a file list's text `body` (the hub's answer for `repoId`) that match any of
    // the patterns, read as listFiles reads them; the same HubError invalidResponse when the
    // text cannot be read. Longer than kMaxListingBytes counts as unreadable.
    static std::vector<HubFile> parseListing(std::string_view body, const std::string& repoId,
                                             const std::vector<std::string>& globs);

    // Fetches every matching file into the local repository folder and answers that folder.
    // The handler hears 0 before the first byte, each received piece, and completion (fraction 1).
    // Names that would leave the folder (absolute, "..") fail the whole call before anything is
    // fetched.
    std::filesystem::path snapshot(const std::string& repoId, const std::string& revision,
                                   const std::vector<std::string>& globs, const ProgressHandler& progress = {},
                                   std::stop_token cancel = {}) const;

    // Fetches the given listed files (as listFiles answered them) into the local repository
    // folder and answers that folder, reporting bytes as snapshot does (bytes already on disk,
    // complete or partial, count as done from the start). A file listed without its size, or
    // without either digest, cannot be checked and fails the call with HubError unverifiable
    // before anything is fetched. A file whose content does not match its listing (size, SHA-256
    // or git blob id) is deleted and fails the call with HubError checksumMismatch. A partial
    // file that already holds the listed size is checked and kept when it matches. Stopping
    // `cancel` ends the call with HttpError cancelled and keeps partial files for a later resume.
    std::filesystem::path fetchListedFiles(const std::string& repoId, const std::string& revision,
                                           const std::vector<HubFile>& files, const ProgressHandler& progress = {},
                                           std::stop_token cancel = {}) const;

    // The first `length` bytes of a listed file (fewer when the file is shorter), read from the
    // hub without writing anything: a range request, read no further than `length` even when the
    // hub ignores the range.
    std::string readFileStart(const std::string& repoId, const std::string& revision, const HubFile& file,
                              std::size_t length, std::stop_token cancel = {}) const;

    // Fetches single files of a repository into its local folder, each checked against the
    // repository's listing as fetchListedFiles does; a file the hub does not list fails with
    // HubError (status 404).
    std::filesystem::path downloadFiles(const std::string& repoId, const std::string& revision,
                                        const std::vector<std::string>& fileNames) const;

private:
    // `onLength` hears the whole file's length when the answer tells it; `onBytes` the length of
    // the partial file on disk as it grows (it may shrink to 0 when the server ignores a range).
    void fetchFile(const std::string& repoId, const std::string& revision, const HubFile& file,
                   const std::filesystem::path& target, const std::function<void(std::int64_t)>& onLength,
                   const std::function<void(std::int64_t)>& onBytes, std::stop_token cancel) const;

    // Sends `request` (its body to `onChunk`), waiting out busy answers (429, 503) as the
    // policy says. Answers the final head; `onHead` hears every head and decides, as with
    // HttpClient::streamBody, whether a non-busy body is read.
    int sendWaitingOutBusy(HttpRequest request, const std::function<bool(const HttpResponse&)>& onHead,
                           const std::function<bool(std::string_view)>& onChunk) const;
    void pause(std::chrono::milliseconds length, std::stop_token cancel) const;

    std::filesystem::path downloadBase_;
    std::optional<std::string> hfToken_;
    std::string endpoint_;
    bool useBackgroundSession_;
    TransferPolicy policy_;
};

// Percent-encodes every byte of a path segment outside A-Z a-z 0-9 - . _ ~, keeping "/" between
// segments.
std::string encodeHubPath(const std::string& path);
// Whether a repository-relative name stays inside its folder: relative, no empty, "." or ".."
// segment, no backslash or NUL.
bool isSafeRepositoryPath(const std::string& path);

}  // namespace tandro
