#pragma once

#include <QString>

#include <filesystem>
#include <string>

class QMessageBox;
class QWidget;

namespace tandro {

// What the user is told at launch when the settings file `file` could not be
// read (`reason`): Tandro starts with the default settings, so setup shows
// again, and the file is kept at the next save under the kept name that is
// free now (see nextUnreadableFileName), which the text names.
QString damagedSettingsMessage(const std::filesystem::path& file, const std::string& reason);

// The warning box that says it, over `parent`, deleted when closed; not shown yet.
QMessageBox* damagedSettingsBox(const std::filesystem::path& file, const std::string& reason, QWidget* parent);

}  // namespace tandro
