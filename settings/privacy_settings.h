#pragma once

#include "settings/settings_environment.h"

#include <QWidget>

class QMessageBox;

namespace tandro {

// The "Privacy & Data" pane: the local-only card, the analytics and crash
// report switches, "Export…" (opens the storage root) and "Delete all…", which
// asks first and then deletes every meeting through the library and empties
// the voice profiles, as its confirmation says.
class PrivacySettings : public QWidget {
    Q_OBJECT

public:
    explicit PrivacySettings(const SettingsEnvironment& environment, QWidget* parent = nullptr);

    bool showDeleteConfirm() const { return confirm_ != nullptr; }
    void setShowDeleteConfirm(bool show);
    QMessageBox* deleteConfirmation() const { return confirm_; }

    void exportAllData();
    // What "Delete All" does. A meeting still being recorded is kept: its folder
    // is in use by the recorder.
    void deleteAll();

private:
    SettingsEnvironment env_;
    QMessageBox* confirm_ = nullptr;
};

}  // namespace tandro
