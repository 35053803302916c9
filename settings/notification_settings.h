#pragma once

#include <QWidget>

namespace tandro {

struct SettingsEnvironment;

// The "Notifications" pane: which events notify, the stop sound, and whether
// notifications enter the notification history.
class NotificationSettings : public QWidget {
    Q_OBJECT

public:
    explicit NotificationSettings(const SettingsEnvironment& environment, QWidget* parent = nullptr);
};

}  // namespace tandro
