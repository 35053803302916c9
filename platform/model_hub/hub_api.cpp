#include "platform/model_hub/hub_api.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/files/bounded_json.h"
#include "platform/files/json_excerpt.h"
#include "platform/http/http_client.h"
#include "platform/http/http_request.h"
#include "platform/files/user_folders.h"
#include "platform/http/percent_encoding.h"
#include "platform/model_hub/sha256_file.h"

namespace tandro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPublicHub = "https://huggingface.co";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string trimTrailingSlashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

bool matchesAny(const std::string& name, const std::vector<std::string>& globs) {
    return std::any_of(globs.begin(), globs.end(),
                       [&](const std::string& glob) { return fnmatch(glob.c_str(), name.c_str(), 0) == 0; });
}

std::string statusMessage(int status, const std::string& what) {
    switch (status) {
    case 401:
    case 403: return "Access to " + what + " was denied by the model hub (status " + std::to_string(status) + ")";
    case 404: return what + " was not found on the model hub (status 404)";
    default: return "The model hub answered status " + std::to_string(status) + " for " + what;
    }
}

std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A listed size: a whole number from 0 to kMaxListedFileSize.
std::int64_t listedSize(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto size = value.get<std::uint64_t>();
        if (size <= static_cast<std::uint64_t>(HubApi::kMaxListedFileSize)) return static_cast<std::int64_t>(size);
    } else if (value.is_number_integer()) {
        const auto size = value.get<std::int64_t>();
        if (size >= 0 && size <= HubApi::kMaxListedFileSize) return size;
    }
    throw std::invalid_argument("the listed size " + jsonExcerpt(value) + " is not a file size");
}

// A listed digest of `digits` hex digits (64 for SHA-256, 40 for a git blob id), answered in
// lowercase.
std::string listedDigest(const nlohmann::json& value, std::size_t digits) {
    const std::string text = value.is_string() ? value.get<std::string>() : std::string();
    if (text.size() != digits || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); })) {
        throw std::invalid_argument("the listed checksum " + jsonExcerpt(value) + " is not a " +
                                    (digits == 64 ? "SHA-256" : "git blob id"));
    }
    return lowercase(text);
}

bool isBusy(int status) { return status == 429 || status == 503; }

// How a file of the listed size differs from the listing: its SHA-256 when listed, else its git
// blob id when listed; nothing when it matches (or nothing is listed to compare). Throws
// std::runtime_error when the file cannot be read.
std::optional<std::string> listingMismatch(const fs::path& path, const HubFile& file) {
    if (file.sha256) {
        const std::string actual = sha256OfFile(path);
        if (actual == lowercase(*file.sha256)) return std::nullopt;
        return "does not match its checksum (expected SHA-256 " + lowercase(*file.sha256) + ", got " + actual + ")";
    }
    if (file.gitBlobId) {
        const std::string actual = gitBlobIdOfFile(path);
        if (actual == lowercase(*file.gitBlobId)) return std::nullopt;
        return "does not match its checksum (expected git blob " + lowercase(*file.gitBlobId) + ", got " + actual + ")";
    }
    return std::nullopt;
}

// The pause a busy answer asks for in its Retry-After header: whole seconds, or an HTTP date
// (none when that date has passed); nothing when it names none that can be read.
std::optional<std::chrono::milliseconds> retryAfter(const HttpResponse& head) {
    const auto value = head.header("Retry-After");
    if (!value || value->empty()) return std::nullopt;
    if (std::all_of(value->begin(), value->end(), [](unsigned char c) { return std::isdigit(c); })) {
        if (value->size() > 9) return std::nullopt;
        return std::chrono::seconds(std::stoll(*value));
    }
    const time_t when = curl_getdate(value->c_str(), nullptr);
    if (when == -1) return std::nullopt;
    const auto left = std::chrono::system_clock::from_time_t(when) - std::chrono::system_clock::now();
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

// The whole length a "Content-Range: bytes */N" (or "bytes a-b/N") names; nothing when unknown.
std::optional<std::int64_t> contentRangeTotal(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const auto slash = value->rfind('/');
    if (slash == std::string::npos || slash + 1 >= value->size()) return std::nullopt;
    const std::string total = value->substr(slash + 1);
    if (total.size() > 18 || !std::all_of(total.begin(), total.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return std::nullopt;
    }
    return std::stoll(total);
}

std::int64_t checkedSum(std::int64_t a, std::int64_t b, const std::string& repoId) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        throw HubError(HubError::Kind::invalidResponse, "The model hub's file sizes of " + repoId + " are not plausible");
    }
    return sum;
}

// The partial file of a download, written straight to its descriptor so that a failed write
// keeps the system's reason (no space left, no permission, a read-only file system).
class PartialFile {
public:
    PartialFile() = default;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile() { close(); }

    // Opens `path` for appending, or empty; false (with the reason kept) when it cannot be.
    bool open(const fs::path& path, bool append) {
        close();
        descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
        if (descriptor_ < 0) failure_ = std::error_code(errno, std::generic_category());
        return descriptor_ >= 0;
    }
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t done = ::write(descriptor_, bytes.data(), bytes.size());
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                failure_ = std::error_code(done < 0 ? errno : ENOSPC, std::generic_category());
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(done));
        }
        return true;
    }
    // Closes the file; a failure to close is a failure to write (a full disk may tell it only now).
    void close() {
        if (descriptor_ < 0) return;
        if (::close(descriptor_) != 0 && !failure_ && errno != EINTR) failure_ = std::error_code(errno, std::generic_category());
        descriptor_ = -1;
    }
    // Why opening, writing or closing failed; empty when nothing did.
    std::error_code failure() const { return failure_; }

private:
    int descriptor_ = -1;
    std::error_code failure_;
};

}  // namespace

std::string encodeHubPath(const std::string& path) { return percentEncode(path, "-._~/"); }

bool isSafeRepositoryPath(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        const std::string segment = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

HubApi::HubApi(std::optional<fs::path> downloadBase, std::optional<std::string> hfToken,
               std::optional<std::string> endpoint, bool useBackgroundSession)
    : downloadBase_(downloadBase ? *downloadBase : defaultDownloadBase()),
      hfToken_(std::move(hfToken)),
      endpoint_(trimTrailingSlashes(endpoint ? *endpoint : defaultEndpoint())),
      useBackgroundSession_(useBackgroundSession) {}

std::string HubApi::defaultEndpoint() {
    const std::string overridden = environment("TANDRO_HUB_ENDPOINT");
    return overridden.empty() ? std::string(kPublicHub) : overridden;
}

fs::path HubApi::defaultDownloadBase() {
    if (const auto cache = userFolder(UserFolderKind::cache)) return *cache / "tandro" / "hub";
    // No folder of this user at all: downloads fail rather than land in a shared place.
    return fs::path("/nonexistent") / "tandro-hub";
}

fs::path HubApi::localRepoLocation(const std::string& repoId) const { return downloadBase_ / "models" / repoId; }

fs::path HubApi::partialFile(const fs::path& target) { return target.string() + ".incomplete"; }

void HubApi::requireCheckable(const HubFile& file, const std::string& repoId) {
    if (file.unreadable) {
        throw HubError(HubError::Kind::invalidResponse, "The model hub's entry for the file " + textExcerpt(file.name, 200) +
                                                            " of " + repoId + " could not be read: " + *file.unreadable);
    }
    // Without a size nothing bounds the transfer, and without a digest nothing tells the file
    // from any other of that size.
    if (!file.size) {
        throw HubError(HubError::Kind::unverifiable,
                       "The model hub lists the file " + textExcerpt(file.name, 200) + " of " + repoId + " without its size");
    }
    if (!file.sha256 && !file.gitBlobId) {
        throw HubError(HubError::Kind::unverifiable,
                       "The model hub lists the file " + textExcerpt(file.name, 200) + " of " + repoId + " without a checksum");
    }
}

void HubApi::requireListedSizeWithin(const HubFile& file, std::uint64_t cap, const std::string& repoId) {
    if (file.size && static_cast<std::uint64_t>(*file.size) > cap) {
        throw HubError(HubError::Kind::unusable, textExcerpt(file.name, 200) + " of " + repoId +
                                                     " is not usable: it is listed with " + std::to_string(*file.size) +
                                                     " bytes, more than the " + std::to_string(cap) +
                                                     " such a file can have");
    }
}

std::vector<HubFile> HubApi::listFiles(const std::string& repoId, const std::string& revision,
                                       const std::vector<std::string>& globs) const {
    if (!isSafeRepositoryPath(repoId)) {
        throw HubError(HubError::Kind::unsafePath, "Invalid repository id \"" + repoId + "\"");
    }
    HttpRequest request;
    request.url = endpoint_ + "/api/models/" + encodeHubPath(repoId) + "/revision/" + encodeHubPath(revision) +
                  "?blobs=true";
    if (hfToken_) request.headers.push_back({"Authorization", "Bearer " + *hfToken_});
    // The list is held whole to be parsed, so its size is capped: an endless answer ends here.
    std::string body;
    bool tooLong = false;
    const int status = sendWaitingOutBusy(
        request, [](const HttpResponse& head) { return head.status == 200; },
        [&](std::string_view bytes) {
            if (body.size() + bytes.size() > kMaxListingBytes) {
                tooLong = true;
                return false;
            }
            body.append(bytes);
            return true;
        });
    if (status != 200) {
        throw HubError(HubError::Kind::httpStatus, statusMessage(status, "repository " + repoId), status);
    }
    if (tooLong) {
        throw HubError(HubError::Kind::invalidResponse, "The model hub's file list of " + repoId + " is longer than " +
                                                            std::to_string(kMaxListingBytes) + " bytes");
    }
    return parseListing(body, repoId, globs);
}

std::vector<HubFile> HubApi::parseListing(std::string_view body, const std::string& repoId,
                                          const std::vector<std::string>& globs) {
    // Nested no deeper than the hub's own list ever is (a file's "lfs" entry is the fourth
    // level): a deeper one would cost a level of the stack per level wherever the value is
    // copied or destroyed, and memory for every level it opens.
    nlohmann::json json;
    try {
        json = parseBoundedJson(body, kMaxListingBytes, kMaxListingDepth);
    } catch (const BoundedJsonError& e) {
        throw HubError(HubError::Kind::invalidResponse,
                       "The model hub's file list of " + repoId + " could not be read: " + textExcerpt(e.what(), 200));
    }
    const auto siblings = json.is_object() ? json.find("siblings") : json.end();
    if (!json.is_object() || siblings == json.end() || !siblings->is_array()) {
        throw HubError(HubError::Kind::invalidResponse,
                       "The model hub's file list of " + repoId + " could not be read: it names no files");
    }
    std::vector<HubFile> files;
    std::set<std::string> seen;
    for (const auto& sibling : *siblings) {
        // An entry without a name names nothing anyone could fetch.
        const auto name = sibling.is_object() ? sibling.find("rfilename") : sibling.end();
        if (!sibling.is_object() || name == sibling.end() || !name->is_string()) continue;
        HubFile file{name->get<std::string>(), std::nullopt, std::nullopt};
        if (!matchesAny(file.name, globs) || !seen.insert(file.name).second) continue;
        // A size or sum that cannot be read is kept with the file: it refuses the file when it is
        // fetched, not the files beside it.
        try {
            if (auto size = sibling.find("size"); size != sibling.end() && !size->is_null()) file.size = listedSize(*size);
            if (auto blob = sibling.find("blobId"); blob != sibling.end() && !blob->is_null()) {
                file.gitBlobId = listedDigest(*blob, 40);
            }
            if (auto lfs = sibling.find("lfs"); lfs != sibling.end() && lfs->is_object()) {
                if (auto sum = lfs->find("sha256"); sum != lfs->end()) file.sha256 = listedDigest(*sum, 64);
                if (auto size = lfs->find("size"); size != lfs->end() && !file.size) file.size = listedSize(*size);
            }
        } catch (const std::invalid_argument& e) {
            file.unreadable = e.what();
        }
        files.push_back(std::move(file));
    }
    return files;
}

std::vector<std::string> HubApi::getFilenames(const std::string& repoId, const std::string& revision,
                                              const std::vector<std::string>& globs) const {
    std::vector<std::string> names;
    for (auto& file : listFiles(repoId, revision, globs)) names.push_back(std::move(file.name));
    return names;
}

void HubApi::pause(std::chrono::milliseconds length, std::stop_token cancel) const {
    if (policy_.pause) {
        policy_.pause(length, cancel);
        return;
    }
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, cancel, length, [] { return false; });
}

int HubApi::sendWaitingOutBusy(HttpRequest request, const std::function<bool(const HttpResponse&)>& onHead,
                               const std::function<bool(std::string_view)>& onChunk) const {
    request.minimumBytesPerSecond = policy_.minimumBytesPerSecond;
    request.stallWindow = policy_.stallWindow;
    request.headDeadline = policy_.headDeadline;
    std::chrono::milliseconds nextPause = policy_.busyPause;
    for (int busy = 0;; ++busy) {
        int status = 0;
        std::optional<std::chrono::milliseconds> asked;
        HttpClient::shared().streamBody(
            request,
            [&](const HttpResponse& head) {
                status = head.status;
                if (isBusy(status) && busy < policy_.busyRetries) {
                    asked = retryAfter(head);
                    return false;
                }
                return onHead(head);
            },
            onChunk);
        if (!isBusy(status) || busy >= policy_.busyRetries) return status;
        const auto length = std::min(asked.value_or(nextPause), policy_.longestBusyPause);
        nextPause = std::min(nextPause * 2, policy_.longestBusyPause);
        pause(length, request.cancel);
        if (request.cancel.stop_requested()) throw HttpError(HttpError::Kind::cancelled, "request cancelled: " + request.url);
    }
}

void HubApi::fetchFile(const std::string& repoId, const std::string& revision, const HubFile& file,
                       const fs::path& target, const std::function<void(std::int64_t)>& onLength,
                       const std::function<void(std::int64_t)>& onBytes, std::stop_token cancel) const {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) {
        throw HubError(HubError::Kind::fileWrite,
                       "Could not create " + target.parent_path().string() + ": " + error.message(), error);
    }
    const fs::path partial = partialFile(target);
    const std::string what = "file " + file.name + " of " + repoId;
    auto damaged = [&](const std::string& how) {
        fs::remove(partial, error);
        return HubError(HubError::Kind::checksumMismatch, "The downloaded " + what + " " + how);
    };

    // Whether the partial file holds bytes of an earlier call, which may belong to another
    // version of the file: when the whole does not match its sum, it is fetched once more afresh.
    bool resumedEarlierBytes = false;
    const int attempts = std::max(1, policy_.attempts);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::int64_t offset = 0;
        if (fs::is_regular_file(partial, error)) offset = static_cast<std::int64_t>(fs::file_size(partial, error));
        if (error || (file.size && offset > *file.size)) {
            fs::remove(partial, error);
            offset = 0;
        }
        if (file.size && offset == *file.size && offset > 0) {
            // Every byte arrived before (a run ended between the last byte and the rename): the
            // file is checked as it is, and kept when it matches.
            std::optional<std::string> mismatch;
            try {
                mismatch = listingMismatch(partial, file);
            } catch (const std::exception&) {
                mismatch = "could not be read";
            }
            if (!mismatch) {
                if (onBytes) onBytes(offset);
                fs::rename(partial, target, error);
                if (error) {
                    const std::error_code cause = error;
                    fs::remove(partial, error);
                    throw HubError(HubError::Kind::fileWrite,
                                   "Could not move the download into " + target.string() + ": " + cause.message(), cause);
                }
                return;
            }
            fs::remove(partial, error);
            offset = 0;
        }
        if (onBytes && offset > 0) onBytes(offset);
        if (attempt == 1 && offset > 0) resumedEarlierBytes = true;

        HttpRequest request;
        request.url = endpoint_ + "/" + encodeHubPath(repoId) + "/resolve/" + encodeHubPath(revision) + "/" +
                      encodeHubPath(file.name);
        if (hfToken_) request.headers.push_back({"Authorization", "Bearer " + *hfToken_});
        if (offset > 0) request.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});
        request.cancel = cancel;

        PartialFile out;
        int status = 0;
        std::optional<std::string> refusedRange;
        bool overLong = false;
        std::int64_t onDisk = offset;
        try {
            status = sendWaitingOutBusy(
                request,
                [&](const HttpResponse& head) {
                    if (head.status == 416) refusedRange = head.header("Content-Range");
                    if (head.status != 200 && head.status != 206) return false;
                    // 206 continues the partial file; 200 is the whole file (the server ignored
                    // the range), so it starts over.
                    const bool append = head.status == 206 && offset > 0;
                    if (!out.open(partial, append)) return false;
                    if (!append) {
                        resumedEarlierBytes = false;
                        onDisk = 0;
                        if (onBytes) onBytes(0);
                    }
                    if (auto length = head.header("Content-Length"); length && onLength) {
                        try {
                            onLength(onDisk + std::stoll(*length));
                        } catch (const std::logic_error&) {
                        }
                    }
                    return true;
                },
                [&](std::string_view bytes) {
                    // Nothing past the listed size is written: a longer body is not the listed file.
                    if (file.size && static_cast<std::int64_t>(bytes.size()) > *file.size - onDisk) {
                        overLong = true;
                        return false;
                    }
                    if (!out.write(bytes)) return false;
                    onDisk += static_cast<std::int64_t>(bytes.size());
                    if (onBytes) onBytes(onDisk);
                    return true;
                });
        } catch (const HttpError& e) {
            out.close();
            // A broken, stalled or silent connection: resume from what arrived. A cancelled call
            // keeps its partial file for a later resume as well.
            const bool retry = e.kind() == HttpError::Kind::transport || e.kind() == HttpError::Kind::timeout ||
                               e.kind() == HttpError::Kind::stalled;
            if (retry && attempt < attempts && !out.failure()) continue;
            if (!out.failure()) throw;
        } catch (...) {
            out.close();
            fs::remove(partial, error);
            throw;
        }
        out.close();
        if (const std::error_code failure = out.failure()) {
            // The disk, not the network: named by its own reason (no space, no permission, ...).
            fs::remove(partial, error);
            throw HubError(HubError::Kind::fileWrite, "Could not write " + partial.string() + ": " + failure.message(),
                           failure);
        }
        if (overLong) throw damaged("is longer than the " + std::to_string(*file.size) + " bytes listed");
        if (status == 416 && offset > 0) {
            // The hub's file ends where the partial file does, short of the listed size: it is
            // not the listed file, and fetching it again would not change that.
            if (const auto total = contentRangeTotal(refusedRange); total && file.size && *total == offset) {
                throw damaged("has " + std::to_string(offset) + " of the " + std::to_string(*file.size) +
                              " bytes listed");
            }
            // The partial file does not fit the file on the hub any more: start over.
            fs::remove(partial, error);
            continue;
        }
        if (status != 200 && status != 206) {
            fs::remove(partial, error);
            throw HubError(HubError::Kind::httpStatus, statusMessage(status, what), status);
        }
        if (file.size && onDisk < *file.size) {
            // A body that ended early: resume, or give up on a server that keeps sending too little.
            if (attempt < attempts) continue;
            throw damaged("has " + std::to_string(onDisk) + " of the " + std::to_string(*file.size) + " bytes listed");
        }
        std::optional<std::string> mismatch;
        try {
            mismatch = listingMismatch(partial, file);
        } catch (const std::exception& e) {
            fs::remove(partial, error);
            throw HubError(HubError::Kind::fileWrite, e.what());
        }
        if (mismatch) {
            fs::remove(partial, error);
            if (resumedEarlierBytes && attempt < attempts) {
                resumedEarlierBytes = false;
                continue;
            }
            throw damaged(*mismatch);
        }
        fs::rename(partial, target, error);
        if (error) {
            const std::error_code cause = error;
            fs::remove(partial, error);
            throw HubError(HubError::Kind::fileWrite,
                           "Could not move the download into " + target.string() + ": " + cause.message(), cause);
        }
        return;
    }
    // Only a hub that refused the range of every partial file ends up here: its file is not as listed.
    throw damaged("does not match the size listed (the hub refused every resume)");
}

std::string HubApi::readFileStart(const std::string& repoId, const std::string& revision, const HubFile& file,
                                  std::size_t length, std::stop_token cancel) const {
    if (!isSafeRepositoryPath(repoId) || !isSafeRepositoryPath(file.name)) {
        throw HubError(HubError::Kind::unsafePath, "Unsafe file name \"" + file.name + "\"");
    }
    std::string bytes;
    if (length == 0) return bytes;
    HttpRequest request;
    request.url = endpoint_ + "/" + encodeHubPath(repoId) + "/resolve/" + encodeHubPath(revision) + "/" +
                  encodeHubPath(file.name);
    if (hfToken_) request.headers.push_back({"Authorization", "Bearer " + *hfToken_});
    request.headers.push_back({"Range", "bytes=0-" + std::to_string(length - 1)});
    request.cancel = cancel;
    const int status = sendWaitingOutBusy(
        request, [](const HttpResponse& head) { return head.status == 200 || head.status == 206; },
        [&](std::string_view piece) {
            bytes.append(piece.substr(0, length - bytes.size()));
            return bytes.size() < length;
        });
    if (status != 200 && status != 206) {
        throw HubError(HubError::Kind::httpStatus, statusMessage(status, "file " + file.name + " of " + repoId), status);
    }
    return bytes;
}

fs::path HubApi::snapshot(const std::string& repoId, const std::string& revision, const std::vector<std::string>& globs,
                          const ProgressHandler& progressHandler, std::stop_token cancel) const {
    return fetchListedFiles(repoId, revision, listFiles(repoId, revision, globs), progressHandler, cancel);
}

fs::path HubApi::fetchListedFiles(const std::string& repoId, const std::string& revision,
                                  const std::vector<HubFile>& files, const ProgressHandler& progressHandler,
                                  std::stop_token cancel) const {
    if (!isSafeRepositoryPath(repoId)) {
        throw HubError(HubError::Kind::unsafePath, "Invalid repository id \"" + repoId + "\"");
    }
    for (const auto& file : files) {
        if (!isSafeRepositoryPath(file.name)) {
            throw HubError(HubError::Kind::unsafePath, "The model hub listed an unsafe file name \"" + textExcerpt(file.name, 200) + "\"");
        }
    }
    for (const auto& file : files) requireCheckable(file, repoId);
    const fs::path folder = localRepoLocation(repoId);

    HubProgress progress;
    const bool sizesKnown =
        std::all_of(files.begin(), files.end(), [](const HubFile& file) { return file.size.has_value(); });
    if (sizesKnown) {
        for (const auto& file : files) progress.totalUnitCount = checkedSum(progress.totalUnitCount, *file.size, repoId);
    }
    auto report = [&] {
        if (progressHandler) progressHandler(progress);
    };
    report();

    for (const auto& file : files) {
        if (cancel.stop_requested()) throw HttpError(HttpError::Kind::cancelled, "download cancelled: " + repoId);
        const fs::path target = folder / file.name;
        std::error_code error;
        if (file.size && fs::is_regular_file(target, error) &&
            static_cast<std::int64_t>(fs::file_size(target, error)) == *file.size && !error) {
            // A file already in place is kept only when it matches the listing as well; one left
            // by an older version or changed since is fetched again.
            bool matches = false;
            try {
                matches = !listingMismatch(target, file);
            } catch (const std::runtime_error&) {
            }
            if (matches) {
                progress.completedUnitCount += *file.size;
                report();
                continue;
            }
            fs::remove(target, error);
        }
        // Bytes of this file counted so far: the most that was ever on disk, so that a transfer
        // starting over does not move the progress backwards.
        std::int64_t counted = 0;
        std::int64_t lengthCounted = 0;
        fetchFile(
            repoId, revision, file, target,
            [&](std::int64_t length) {
                if (sizesKnown || length <= lengthCounted) return;
                progress.totalUnitCount += length - lengthCounted;
                lengthCounted = length;
            },
            [&](std::int64_t onDisk) {
                if (onDisk <= counted) return;
                progress.completedUnitCount += onDisk - counted;
                counted = onDisk;
                report();
            },
            cancel);
        // Keep the count honest when the listed size and the received file differ.
        std::error_code sizeError;
        const auto received = static_cast<std::int64_t>(fs::file_size(target, sizeError));
        if (!sizeError && received != counted) {
            progress.completedUnitCount += received - counted;
            counted = received;
        }
        if (file.size && counted != *file.size) progress.totalUnitCount += counted - *file.size;
    }
    progress.totalUnitCount = std::max(progress.totalUnitCount, progress.completedUnitCount);
    progress.completedUnitCount = progress.totalUnitCount;
    report();
    return folder;
}

fs::path HubApi::downloadFiles(const std::string& repoId, const std::string& revision,
                               const std::vector<std::string>& fileNames) const {
    if (!isSafeRepositoryPath(repoId)) {
        throw HubError(HubError::Kind::unsafePath, "Invalid repository id \"" + repoId + "\"");
    }
    for (const auto& name : fileNames) {
        if (!isSafeRepositoryPath(name)) {
            throw HubError(HubError::Kind::unsafePath, "Unsafe file name \"" + name + "\"");
        }
    }
    const std::vector<HubFile> listed = listFiles(repoId, revision, {"*"});
    std::vector<HubFile> files;
    for (const auto& name : fileNames) {
        const auto found = std::find_if(listed.begin(), listed.end(), [&](const HubFile& file) { return file.name == name; });
        if (found == listed.end()) {
            throw HubError(HubError::Kind::httpStatus, statusMessage(404, "file " + name + " of " + repoId), 404);
        }
        files.push_back(*found);
    }
    return fetchListedFiles(repoId, revision, files);
}

}  // namespace tandro
