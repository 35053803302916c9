#pragma once

#include <QString>

#include <filesystem>
#include <string>

namespace tandro {

// What the user is told at launch when the settings file `file` could not be
// read (`reason`): Tandro starts with the default settings, so setup shows
// again, and the file is kept under another name at the next save.
QString damagedSettingsMessage(const std::filesystem::path& file, const std::string& reason);

}  // namespace tandro
