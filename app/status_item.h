#pragma once

#include <QObject>

#include <functional>

class QMenu;
class QSystemTrayIcon;

namespace tandro {

// The tray item that keeps the application reachable while its windows are
// closed. Its menu: "Open Tandro", separator, "Share Tandro…", separator, quit.
class StatusItem : public QObject {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> openMainWindow;
        std::function<void()> shareTandro;
        std::function<void()> quit;
    };

    explicit StatusItem(Actions actions, QObject* parent = nullptr);
    ~StatusItem() override;

    QMenu* menu() const { return menu_; }
    QSystemTrayIcon* trayIcon() const { return tray_; }

private:
    Actions actions_;
    QMenu* menu_;
    QSystemTrayIcon* tray_;
};

}  // namespace tandro
