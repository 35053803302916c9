#pragma once

#include "settings/settings_environment.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace tandro {

class DesignText;

// The "Dictation" pane: the on-device banner, the trigger key's choice, the
// accessibility access with its "Grant Access" button, and the mic bubble switch.
// The trust is read when the pane is built and each time it is shown; after
// "Grant Access" it is polled every 0.5 s for about 10 s.
class DictationSettings : public QWidget {
    Q_OBJECT

public:
    DictationSettings(const SettingsEnvironment& environment, bool accessibilityGranted, QWidget* parent = nullptr);

    bool accessibilityGranted() const { return granted_; }
    void setAccessibilityGranted(bool granted);
    // The "Grant Access" button, present while access is missing.
    QPushButton* grantButton() const { return grantButton_; }
    void grantAccess();
    // The list of trigger keys; choosing one stores it under the trigger key's defaults key.
    QComboBox* triggerChoice() const { return triggerChoice_; }
    // The trigger row's description, naming the chosen key.
    QString triggerDescription() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    SettingsEnvironment env_;
    bool granted_;
    QLabel* accessDescription_ = nullptr;
    QComboBox* triggerChoice_ = nullptr;
    QLabel* triggerDescription_ = nullptr;
    QLabel* sourceDescription_ = nullptr;
    QPushButton* grantButton_ = nullptr;
    QWidget* grantedLabel_ = nullptr;
};

}  // namespace tandro
