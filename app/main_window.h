#pragma once

#include "app/app_environment.h"
#include "app/content_view.h"

#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QSize>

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

    // The smallest size of the main content (below the menu bar), unless its
    // parts need more; with the menu bar and the window manager's title bar
    // and borders the window still fits a 1024 x 768 screen.
    static constexpr QSize kMinimumSize{900, 560};
    // Room kept for the window manager's title bar and borders while the
    // window does not know its own yet (before it is first shown).
    static constexpr QMargins kDecorationAllowance{4, 32, 4, 4};

    // The geometry of the main window (without the window manager's
    // `decoration`): 1100 x 700 centred on `visibleFrame` (1440 x 900 at the
    // origin when there is no screen), made smaller where that does not fit
    // so that the window with its decoration lies wholly inside it, though
    // never below the minimum size.
    static QRect placedFrame(const std::optional<QRect>& visibleFrame, const QMargins& decoration = {});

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

    // Places the window at 1100 x 700 in the middle of its screen, or as large
    // as the screen's free area allows.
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
