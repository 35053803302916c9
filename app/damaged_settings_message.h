#pragma once

#include <QString>

#include <filesystem>
#include <optional>
#include <string>

class QMessageBox;
class QWidget;

namespace tandro {

// What the user is told at launch when the settings file `file` could not be
// read (`reason`): Tandro starts with the default settings, so setup shows
// again, and the file is kept aside beside itself. The text names `keptAs`
// when a save has already kept it there, else the kept name that is free now
// (see nextUnreadableFileName), which the next save takes.
QString damagedSettingsMessage(const std::filesystem::path& file, const std::string& reason,
                               const std::optional<std::filesystem::path>& keptAs = std::nullopt);

// The warning box that says it, over `parent`, deleted when closed; not shown yet.
QMessageBox* damagedSettingsBox(const std::filesystem::path& file, const std::string& reason,
                                const std::optional<std::filesystem::path>& keptAs, QWidget* parent);

}  // namespace tandro
