#pragma once

#include <QAbstractButton>

#include <string>

namespace tandro {

class UserDefaults;

// A switch bound to a Boolean user default: it shows the stored value (or
// `fallback` while none is stored), writes each flip at once and follows writes
// made elsewhere. Its object name and accessible name are its identifier.
class SettingsToggle : public QAbstractButton {
    Q_OBJECT

public:
    SettingsToggle(UserDefaults& defaults, std::string key, bool fallback, const QString& identifier = {},
                   QWidget* parent = nullptr);

    const std::string& key() const { return key_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void reload();

    UserDefaults& defaults_;
    std::string key_;
    bool fallback_;
    bool loading_ = false;
};

}  // namespace tandro
