#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

namespace tandro {

class MainWindow;

// Keeps the one main window: shows it, brings it to the front, and makes it
// again after the user closed it (closing deletes it; the application lives on
// in the tray).
class MainWindowHost : public QObject {
    Q_OBJECT

public:
    // Runs `task` once after `delay` on the main thread.
    using Defer = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

    static constexpr std::chrono::milliseconds kShareDelay{100};

    // `make` builds a new main window; `openSharePopover` asks the share
    // service for its popover. Without `defer`, a single-shot timer.
    MainWindowHost(std::function<MainWindow*()> make, std::function<void()> openSharePopover, Defer defer = {},
                   QObject* parent = nullptr);
    ~MainWindowHost() override;

    MainWindow* window() const { return window_; }

    // Brings the main window to the front, making a new one when there is none.
    void open();
    // The main window, then the share popover a moment later.
    void share();

private:
    std::function<MainWindow*()> make_;
    std::function<void()> openSharePopover_;
    Defer defer_;
    QPointer<MainWindow> window_;
};

}  // namespace tandro
