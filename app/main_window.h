#pragma once

#include "app/app_environment.h"
#include "app/content_view.h"

#include <QMainWindow>
#include <QPointer>
#include <QRect>

#include <optional>

class QAction;

namespace tandro {


// The main window: the first-run view while "onboardingComplete" is false,
// else the main content; the application ("Tandro"), "Recording" and Help menus.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr const char* kOnboardingKey = "onboardingComplete";

    explicit MainWindow(AppEnvironment env, QWidget* parent = nullptr);

    // The frame of the main content: 1100 x 700 centred on `visibleFrame`, or
    // on 1440 x 900 at the origin when there is no screen.
    static QRect placedFrame(const std::optional<QRect>& visibleFrame);

    bool onboardingComplete() const;
    // Null while the first-run view shows.
    ContentView* contentView() const { return content_; }

    QAction* startRecordingAction() const { return start_; }
    QAction* stopRecordingAction() const { return stop_; }
    QAction* sendFeedbackAction() const { return feedback_; }
    QAction* settingsAction() const { return settings_; }
    QAction* quitAction() const { return quit_; }
    // The menu actions with a shortcut that other windows over this one carry
    // too (all but Settings…), so that Ctrl+Q and the rest work there.
    QList<QAction*> sharedActions() const { return {start_, stop_, feedback_, quit_}; }

    // Places the window at 1100 x 700 in the middle of its screen.
    void placeMainWindow();
    // The first-run view gets a 700 x 500 content area, centred.
    void styleMainWindow();

protected:
    // Closing the window quits when the desktop has no system tray.
    void closeEvent(QCloseEvent* event) override;

signals:
    // Onboarding has just been completed in this window.
    void onboardingCompleted();

private:
    void showContent();
    void refreshRecordingMenu();

    AppEnvironment env_;
    QPointer<ContentView> content_;
    QAction* start_;
    QAction* stop_;
    QAction* feedback_;
    QAction* settings_;
    QAction* quit_;
};

}  // namespace tandro
