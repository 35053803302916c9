#pragma once

#include "settings/settings_environment.h"

#include <QWidget>

class QComboBox;

namespace tandro {

class DesignText;

// The "Storage" pane: the storage root with "Change…" (a folder chooser) and
// "Show in Files", the space the root's files take, and a low-storage threshold
// that keeps no choice. The root is read when the pane is built; a new choice
// shows the next time it is built.
class StorageSettings : public QWidget {
    Q_OBJECT

public:
    explicit StorageSettings(const SettingsEnvironment& environment, QWidget* parent = nullptr);

    // `path` with the user's home folder written as "~".
    static QString abbreviatedPath(const QString& path, const QString& home);

    void changeFolder();
    void showInFiles();
    // "Storage used" as shown: "Calculating…" until the files have been counted.
    QString shownStorageUsed() const;

signals:
    // The figure of "Storage used" is shown.
    void storageMeasured();

private:
    void measureStorage();

    SettingsEnvironment env_;
    DesignText* usedText_ = nullptr;
};

}  // namespace tandro
