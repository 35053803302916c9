#pragma once

#include "settings/settings_environment.h"

#include <QWidget>

class QComboBox;

namespace tandro {

// The "Storage" pane: the storage root with "Change…" (a folder chooser) and
// "Show in Files", and a low-storage threshold that keeps no choice. The root
// is read when the pane is built; a new choice shows the next time it is built.
class StorageSettings : public QWidget {
    Q_OBJECT

public:
    explicit StorageSettings(const SettingsEnvironment& environment, QWidget* parent = nullptr);

    // `path` with the user's home folder written as "~".
    static QString abbreviatedPath(const QString& path, const QString& home);

    void changeFolder();
    void showInFiles();

private:
    SettingsEnvironment env_;
};

}  // namespace tandro
