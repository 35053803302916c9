/*
 * Composes the notice about unreadable settings and wraps it in a warning box that the caller
 * shows.
 */
#include "app/damaged_settings_message.h"

#include "platform/files/unreadable_file.h"

#include <QMessageBox>

namespace tandro {

QString damagedSettingsMessage(const std::filesystem::path& file, const std::string& reason,
                               const std::optional<std::filesystem::path>& keptAs) {
    // value_or evaluates its argument first, so the next free name is looked up even when keptAs
    // is set.
    const QString kept =
        QString::fromStdString(keptAs.value_or(nextUnreadableFileName(file)).filename().string());
    // Without keptAs the file has not been set aside yet, so the text says when that will happen.
    const QString when = keptAs ? QString() : QStringLiteral(" when the settings are next saved");
    // The four-argument arg() replaces all markers in one pass, so a "%1" inside the path or the
    // reason stays as it is.
    return QStringLiteral("Tandro could not read its settings, so it starts with the default settings and "
                          "shows setup again. The settings file is kept as %1 beside it%2.\n\n%3: %4")
        .arg(kept, when, QString::fromStdString(file.string()), QString::fromStdString(reason));
}

QMessageBox* damagedSettingsBox(const std::filesystem::path& file, const std::string& reason,
                                const std::optional<std::filesystem::path>& keptAs, QWidget* parent) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Settings could not be read"),
                                damagedSettingsMessage(file, reason, keptAs), QMessageBox::Ok, parent);
    // The reason is the reader's own short text, never the file's content.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

}  // namespace tandro
