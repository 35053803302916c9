#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tandro {

// The user's folder for application data ($XDG_DATA_HOME, else
// ~/.local/share; see userFolder); nothing when the user has none.
std::optional<std::filesystem::path> applicationSupportDirectory();

// A readable operating-system version, such as
// "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64".
std::string operatingSystemVersion();

}  // namespace tandro
