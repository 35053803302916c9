/*
 * Stacks one row per setting, each with a toggle bound to its own defaults key; nothing is kept
 * after construction, and the environment's defaults must not be null.
 */
#include "settings/notification_settings.h"

#include "settings/settings_environment.h"
#include "settings/settings_row.h"
#include "settings/settings_toggle.h"

#include <QVBoxLayout>

namespace tandro {

NotificationSettings::NotificationSettings(const SettingsEnvironment& env, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    UserDefaults& defaults = *env.defaults;
    struct Row {
        const char* label;
        const char* key;
        bool fallback;
        const char* identifier;
    };
    // The key names the stored setting, so changing one loses the user's earlier choice; the
    // identifier only names the toggle. The fallback is handed to the toggle as its default: the
    // three notices start on, the stop sound off.
    static constexpr Row rows[] = {
        {"Transcript ready", "notifyTranscriptReady", true, "toggle-notify-transcript"},
        {"Summary ready", "notifySummaryReady", true, "toggle-notify-summary"},
        {"Low storage warning", "notifyLowStorage", true, "toggle-notify-storage"},
        {"Play sound when recording stops", "playSoundOnStop", false, "toggle-sound-stop"},
    };
    for (const Row& row : rows)
        stack->addWidget(new SettingsRow(QString::fromUtf8(row.label), std::nullopt,
                                         new SettingsToggle(defaults, row.key, row.fallback,
                                                            QString::fromUtf8(row.identifier))));
    // Stands outside the table because it alone has a description, where the others pass nullopt.
    stack->addWidget(new SettingsRow(
        QStringLiteral("Show in desktop notifications"),
        QStringLiteral("Otherwise notifications appear and dismiss without entering history."),
        new SettingsToggle(defaults, "showInNotificationCenter", true, QStringLiteral("toggle-notification-center"))));
}

}  // namespace tandro
