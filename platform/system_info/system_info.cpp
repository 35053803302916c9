/*
 * Locates the user's data folder and builds a one-line system description from /etc/os-release and
 * uname.
 */
#include "platform/system_info/system_info.h"

#include "platform/files/user_folders.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>

namespace tandro {

std::optional<std::filesystem::path> applicationSupportDirectory() { return userFolder(UserFolderKind::data); }

namespace {

std::string prettyDistributionName() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string value = line.substr(12);
        // Strips one pair of matching quotes; the size check keeps a lone quote from counting as
        // both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    // Also reached when the file cannot be opened, as the first getline then fails.
    return "Linux";
}

}  // namespace

std::string operatingSystemVersion() {
    std::string text = prettyDistributionName();
    utsname names{};
    if (uname(&names) == 0) text += std::string(", kernel ") + names.release;
    return text;
}

}  // namespace tandro
