#include "platform/model_hub/hub_api.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/http/http_client.h"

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

}  // namespace

std::string encodeHubPath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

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
    if (const auto cache = environment("XDG_CACHE_HOME"); !cache.empty()) return fs::path(cache) / "tandro" / "hub";
    if (const auto home = environment("HOME"); !home.empty()) return fs::path(home) / ".cache" / "tandro" / "hub";
    return fs::temp_directory_path() / "tandro-hub";
}

fs::path HubApi::localRepoLocation(const std::string& repoId) const { return downloadBase_ / "models" / repoId; }

std::vector<HubApi::ListedFile> HubApi::listFiles(const std::string& repoId, const std::string& revision,
                                                  const std::vector<std::string>& globs) const {
    if (!isSafeRepositoryPath(repoId)) {
        throw HubError(HubError::Kind::unsafePath, "Invalid repository id \"" + repoId + "\"");
    }
    HttpRequest request;
    request.url = endpoint_ + "/api/models/" + encodeHubPath(repoId) + "/revision/" + encodeHubPath(revision) +
                  "?blobs=true";
    if (hfToken_) request.headers.push_back({"Authorization", "Bearer " + *hfToken_});
    const HttpResponse response = HttpClient::shared().send(request);
    if (response.status != 200) {
        throw HubError(HubError::Kind::httpStatus, statusMessage(response.status, "repository " + repoId), response.status);
    }
    std::vector<ListedFile> files;
    try {
        const auto json = nlohmann::json::parse(response.body);
        std::set<std::string> seen;
        for (const auto& sibling : json.at("siblings")) {
            ListedFile file{sibling.at("rfilename").get<std::string>(), std::nullopt};
            if (auto size = sibling.find("size"); size != sibling.end() && size->is_number_integer()) {
                file.size = size->get<std::int64_t>();
            }
            if (matchesAny(file.name, globs) && seen.insert(file.name).second) files.push_back(std::move(file));
        }
    } catch (const nlohmann::json::exception& e) {
        throw HubError(HubError::Kind::invalidResponse,
                       "The model hub's file list of " + repoId + " could not be read: " + e.what());
    }
    return files;
}

std::vector<std::string> HubApi::getFilenames(const std::string& repoId, const std::string& revision,
                                              const std::vector<std::string>& globs) const {
    std::vector<std::string> names;
    for (auto& file : listFiles(repoId, revision, globs)) names.push_back(std::move(file.name));
    return names;
}

void HubApi::fetchFile(const std::string& repoId, const std::string& revision, const std::string& name,
                       const fs::path& target, const std::function<void(std::int64_t)>& onLength,
                       const std::function<void(std::int64_t)>& onBytes) const {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) {
        throw HubError(HubError::Kind::fileWrite,
                       "Could not create " + target.parent_path().string() + ": " + error.message());
    }
    const fs::path partial = target.string() + ".incomplete";
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) throw HubError(HubError::Kind::fileWrite, "Could not write " + partial.string());

    HttpRequest request;
    request.url = endpoint_ + "/" + encodeHubPath(repoId) + "/resolve/" + encodeHubPath(revision) + "/" + encodeHubPath(name);
    if (hfToken_) request.headers.push_back({"Authorization", "Bearer " + *hfToken_});
    int status = 0;
    bool writeFailed = false;
    try {
        HttpClient::shared().streamBody(
            request,
            [&](const HttpResponse& head) {
                status = head.status;
                if (status != 200) return false;
                if (auto length = head.header("Content-Length")) {
                    try {
                        if (onLength) onLength(std::stoll(*length));
                    } catch (const std::exception&) {
                    }
                }
                return true;
            },
            [&](std::string_view bytes) {
                out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                if (!out) {
                    writeFailed = true;
                    return false;
                }
                if (onBytes) onBytes(static_cast<std::int64_t>(bytes.size()));
                return true;
            });
    } catch (...) {
        out.close();
        fs::remove(partial, error);
        throw;
    }
    out.close();
    if (status != 200 || writeFailed || !out) {
        fs::remove(partial, error);
        if (status != 200) {
            throw HubError(HubError::Kind::httpStatus, statusMessage(status, "file " + name + " of " + repoId), status);
        }
        throw HubError(HubError::Kind::fileWrite, "Could not write " + partial.string());
    }
    fs::rename(partial, target, error);
    if (error) {
        fs::remove(partial, error);
        throw HubError(HubError::Kind::fileWrite, "Could not move the download into " + target.string());
    }
}

fs::path HubApi::snapshot(const std::string& repoId, const std::string& revision, const std::vector<std::string>& globs,
                          const ProgressHandler& progressHandler) const {
    const auto files = listFiles(repoId, revision, globs);
    for (const auto& file : files) {
        if (!isSafeRepositoryPath(file.name)) {
            throw HubError(HubError::Kind::unsafePath, "The model hub listed an unsafe file name \"" + file.name + "\"");
        }
    }
    const fs::path folder = localRepoLocation(repoId);

    HubProgress progress;
    const bool sizesKnown =
        std::all_of(files.begin(), files.end(), [](const ListedFile& file) { return file.size.has_value(); });
    if (sizesKnown) {
        for (const auto& file : files) progress.totalUnitCount += *file.size;
    }
    auto report = [&] {
        if (progressHandler) progressHandler(progress);
    };
    report();

    for (const auto& file : files) {
        const fs::path target = folder / file.name;
        std::error_code error;
        if (file.size && fs::is_regular_file(target, error) &&
            static_cast<std::int64_t>(fs::file_size(target, error)) == *file.size && !error) {
            progress.completedUnitCount += *file.size;
            report();
            continue;
        }
        const std::int64_t before = progress.completedUnitCount;
        fetchFile(
            repoId, revision, file.name, target,
            [&](std::int64_t length) {
                if (!sizesKnown) progress.totalUnitCount += length;
            },
            [&](std::int64_t bytes) {
                progress.completedUnitCount += bytes;
                report();
            });
        // Keep the count honest when the listed size and the received body differ.
        const std::int64_t received = progress.completedUnitCount - before;
        if (file.size && received != *file.size) progress.totalUnitCount += received - *file.size;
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
    const fs::path folder = localRepoLocation(repoId);
    for (const auto& name : fileNames) {
        if (!isSafeRepositoryPath(name)) {
            throw HubError(HubError::Kind::unsafePath, "Unsafe file name \"" + name + "\"");
        }
        fetchFile(repoId, revision, name, folder / name, {}, {});
    }
    return folder;
}

}  // namespace tandro
