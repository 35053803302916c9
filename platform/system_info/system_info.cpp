#include "platform/system_info/system_info.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>

namespace tandro {

std::optional<std::filesystem::path> applicationSupportDirectory() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        return std::filesystem::path(data);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return std::nullopt;
}

namespace {

std::string prettyDistributionName() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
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
