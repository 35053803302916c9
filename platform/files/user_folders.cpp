#include "platform/files/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace tandro {
namespace {

namespace fs = std::filesystem;

// The variable's value when it is an absolute path.
std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> passwordDatabaseHome() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20)) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
    return fs::path(found->pw_dir);
}

// Whether `folder` is a folder (not a link) of this user that nobody else may
// change; one that others could read is made private.
bool isPrivateFolderOfThisUser(const fs::path& folder) {
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return false;
    // Others could have put their own entries (a socket listening in our
    // place) into a folder they may write to: it cannot be trusted.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

}  // namespace

std::optional<fs::path> homeFolder() {
    if (auto home = absoluteVariable("HOME")) return home;
    return passwordDatabaseHome();
}

std::optional<fs::path> userFolder(UserFolderKind kind) {
    const char* variable = nullptr;
    fs::path inHome;
    const char* inRuntime = nullptr;
    switch (kind) {
    case UserFolderKind::config:
        variable = "XDG_CONFIG_HOME";
        inHome = ".config";
        inRuntime = "config";
        break;
    case UserFolderKind::cache:
        variable = "XDG_CACHE_HOME";
        inHome = ".cache";
        inRuntime = "cache";
        break;
    case UserFolderKind::data:
        variable = "XDG_DATA_HOME";
        inHome = fs::path(".local") / "share";
        inRuntime = "data";
        break;
    }
    if (auto folder = absoluteVariable(variable)) return folder;
    if (auto home = homeFolder()) return *home / inHome;
    if (auto runtime = runtimeFolder()) return *runtime / inRuntime;
    return std::nullopt;
}

std::optional<fs::path> runtimeFolder() {
    if (auto runtime = absoluteVariable("XDG_RUNTIME_DIR")) return runtime;
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (error) return std::nullopt;
    const fs::path folder = temporary / ("tandro-" + std::to_string(geteuid()));
    if ((mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && isPrivateFolderOfThisUser(folder)) return folder;
    // Someone else holds the name: a folder of a random name, made private by
    // mkdtemp, serves this process.
    static const std::optional<fs::path> ownFolder = [&]() -> std::optional<fs::path> {
        std::string pattern = (temporary / ("tandro-" + std::to_string(geteuid()) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
        return fs::path(pattern);
    }();
    return ownFolder;
}

std::error_code createPrivateFolders(const fs::path& folder) {
    if (folder.empty()) return {};
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? std::error_code() : std::make_error_code(std::errc::not_a_directory);
    }
    const fs::path parent = folder.parent_path();
    if (parent != folder) {
        if (auto error = createPrivateFolders(parent)) return error;
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    return {};
}

}  // namespace tandro
