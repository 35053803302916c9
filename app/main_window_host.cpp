/*
 * Holds the main window through a QPointer, which turns null once the window is deleted, so open()
 * needs no other sign that a new one must be made. share() goes through open() first.
 */
#include "app/main_window_host.h"

#include "app/main_window.h"

#include <QTimer>

namespace tandro {

MainWindowHost::MainWindowHost(std::function<MainWindow*()> make, std::function<void()> openSharePopover,
                               Defer defer, QObject* parent)
    : QObject(parent), make_(std::move(make)), openSharePopover_(std::move(openSharePopover)),
      defer_(std::move(defer)) {
    // The timer has this host as its context, so a task still pending when the host is destroyed
    // is dropped.
    if (!defer_) {
        defer_ = [this](std::chrono::milliseconds delay, std::function<void()> task) {
            QTimer::singleShot(delay, this, std::move(task));
        };
    }
}

// Deleting null does nothing, so a window already gone is fine here.
MainWindowHost::~MainWindowHost() { delete window_.data(); }

void MainWindowHost::open() {
    const bool fresh = !window_;
    if (fresh) window_ = make_();
    if (!window_) return;
    // Placed before it is first shown, so that its first frame is the placed one.
    if (fresh && window_->onboardingComplete()) window_->placeMainWindow();
    window_->show();
    if (fresh && !window_->onboardingComplete()) window_->styleMainWindow();
    if (window_->isMinimized()) window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

void MainWindowHost::share() {
    open();
    defer_(kShareDelay, [this] {
        if (openSharePopover_) openSharePopover_();
    });
}

}  // namespace tandro
