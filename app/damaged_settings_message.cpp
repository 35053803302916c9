#include "app/damaged_settings_message.h"

#include "platform/files/unreadable_file.h"

namespace tandro {

QString damagedSettingsMessage(const std::filesystem::path& file, const std::string& reason) {
    const QString kept = QString::fromStdString(unreadableFileName(file, 1).filename().string());
    return QStringLiteral("Tandro could not read its settings, so it starts with the default settings and "
                          "shows setup again. The settings file is kept as %1 beside it when the settings are "
                          "next saved.\n\n%2: %3")
        .arg(kept, QString::fromStdString(file.string()), QString::fromStdString(reason));
}

}  // namespace tandro
