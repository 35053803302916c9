#pragma once

#include "settings/settings_environment.h"
#include "settings/settings_section.h"

#include <QWidget>

namespace tandro {

// Shows the pane of one settings section, built afresh with the current
// settings each time the section is shown.
class SettingsContentView : public QWidget {
    Q_OBJECT

public:
    SettingsContentView(SettingsSection section, const SettingsEnvironment& environment, QWidget* parent = nullptr);

    SettingsSection section() const { return section_; }
    QWidget* pane() const { return pane_; }

    // The pane of `section`.
    static QWidget* makePane(SettingsSection section, const SettingsEnvironment& environment);

private:
    SettingsSection section_;
    QWidget* pane_;
};

}  // namespace tandro
