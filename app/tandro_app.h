#pragma once

#include "app/app_environment.h"
#include "app/main_window.h"
#include "app/main_window_host.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace tandro {

class AppDelegate;
class RecordingControls;
class StartAction;
class StatusItem;
class UrlRouter;

// The application: the shared services the windows use, the delegate with the
// real launch steps, the main window, the tray item and the handling of
// opened addresses.
class TandroApp : public QObject {
    Q_OBJECT

public:
    // Records the app-open event. Create once, after the QApplication.
    explicit TandroApp(QObject* parent = nullptr);
    ~TandroApp() override;

    // The launch sequence, then the main window.
    void launch();

    // Brings the main window to the front, making a new one when it was closed.
    void openMainWindow();
    // Shows the one settings window, making it when there is none.
    void openSettingsWindow();
    // The main window, then the share popover a tenth of a second later.
    void shareTandroFromMenu();
    // Sign-in callbacks and campaign links.
    void openURLs(const QList<QUrl>& urls);

    MainWindow* mainWindow() const { return host_ ? host_->window() : nullptr; }
    StatusItem* statusItem() const { return statusItem_.get(); }

private:
    MainWindow* makeMainWindow();
    void setupDictation();

    AppEnvironment env_;
    RecordingControls* recorder_ = nullptr;
    StartAction* startAction_ = nullptr;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<UrlRouter> router_;
    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<MainWindowHost> host_;
    bool dictationSetUp_ = false;
    QPointer<QWidget> settingsWindow_;
};

}  // namespace tandro
