#include "app/main_window.h"

#include "app/content_view.h"
#include "account/feedback_manager.h"
#include "platform/defaults/user_defaults.h"
#include "views/recording_controls.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace tandro {


MainWindow::MainWindow(AppEnvironment env, QWidget* parent) : QMainWindow(parent), env_(std::move(env)) {
    setWindowTitle(QStringLiteral("Tandro"));
    setAttribute(Qt::WA_DeleteOnClose);

    // The application menu: on this desktop the settings window is reached here.
    QMenu* application = menuBar()->addMenu(QStringLiteral("Tandro"));
    settings_ = application->addAction(QStringLiteral("Settings\u2026"));
    // Spelled out: the desktop's standard "Preferences" key is empty on most
    // Linux desktops.
    settings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings_, &QAction::triggered, this, [this] {
        if (env_.openSettingsWindow) env_.openSettingsWindow();
    });
    application->addSeparator();
    quit_ = application->addAction(QStringLiteral("Quit Tandro"));
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The settings window carries its own Ctrl+Q (one per window, so the two
    // never compete for the key).
    quit_->setMenuRole(QAction::QuitRole);
    connect(quit_, &QAction::triggered, this, [this] {
        if (env_.quit) env_.quit();
    });

    QMenu* recording = menuBar()->addMenu(QStringLiteral("Recording"));
    start_ = recording->addAction(QStringLiteral("Start Recording"));
    start_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    stop_ = recording->addAction(QStringLiteral("Stop Recording"));
    stop_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    feedback_ = help->addAction(QStringLiteral("Send Feedback\u2026"));
    feedback_->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F));

    connect(start_, &QAction::triggered, this, [this] {
        if (env_.startRecording) env_.startRecording();
    });
    connect(stop_, &QAction::triggered, this, [this] {
        QPointer<RecordingControls> recorder(env_.recorder);
        QTimer::singleShot(0, this, [recorder] {
            if (recorder) recorder->stop();
        });
    });
    connect(feedback_, &QAction::triggered, this, [this] {
        if (env_.feedback) env_.feedback->setShowing(true);
    });
    if (env_.recorder) connect(env_.recorder, &RecordingControls::stateChanged, this, &MainWindow::refreshRecordingMenu);
    refreshRecordingMenu();

    if (onboardingComplete()) {
        showContent();
    } else {
        auto complete = [this] { env_.defaults->setBool(kOnboardingKey, true); };
        setCentralWidget(env_.makeOnboarding ? env_.makeOnboarding(complete, this) : new QWidget(this));
        // Only a change after this point counts, not the value at start.
        connect(env_.defaults, &UserDefaults::changed, this, [this](const QString& key) {
            if (key != QLatin1String(kOnboardingKey) || content_ || !onboardingComplete()) return;
            showContent();
            placeMainWindow();
            emit onboardingCompleted();
        });
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (!event->isAccepted()) return;
    const bool tray = !env_.trayAvailable || env_.trayAvailable();
    if (!tray && env_.quit) env_.quit();
}

bool MainWindow::onboardingComplete() const {
    return env_.defaults && env_.defaults->boolValue(kOnboardingKey).value_or(false);
}

void MainWindow::showContent() {
    content_ = new ContentView(env_, this);
    setCentralWidget(content_);
    // At least 900 x 560, more where the content's own parts need it, so that
    // at its minimum nothing of it is cut off; the window adds its menu bar.
    content_->setMinimumSize(kMinimumSize.expandedTo(content_->minimumSizeHint()));
}

void MainWindow::refreshRecordingMenu() {
    const RecordingState state = env_.recorder ? env_.recorder->state() : RecordingState::idle;
    start_->setEnabled(state != RecordingState::recording);
    stop_->setEnabled(state != RecordingState::idle);
}

QRect MainWindow::placedFrame(const std::optional<QRect>& visibleFrame, const QMargins& decoration) {
    const QRect area = visibleFrame.value_or(QRect(0, 0, 1440, 900));
    // The room left for the window itself once its decoration is around it.
    const QRect room = area.marginsRemoved(decoration);
    const QSize size = QSize(1100, 700).boundedTo(room.size()).expandedTo(kMinimumSize);
    // Centred in the room; a screen smaller than the minimum keeps the
    // decoration's top left (the title bar) on it.
    const int x = room.left() + std::max(0, (room.width() - size.width()) / 2);
    const int y = room.top() + std::max(0, (room.height() - size.height()) / 2);
    return QRect(QPoint(x, y), size);
}

void MainWindow::placeMainWindow() {
    std::optional<QRect> visible;
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        visible = screen->availableGeometry();
    }
    // The window manager's decoration, once the window has been shown and
    // the window manager has told it; until then, room for a usual one.
    QMargins decoration = kDecorationAllowance;
    if (const QWindow* handle = windowHandle(); handle && isVisible() && !handle->frameMargins().isNull()) {
        decoration = handle->frameMargins();
    }
    setGeometry(placedFrame(visible, decoration));
}

void MainWindow::styleMainWindow() {
    if (onboardingComplete()) return;
    resize(700, 500 + (menuBar()->isVisible() ? menuBar()->sizeHint().height() : 0));
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        setGeometry(frame);
    }
}

}  // namespace tandro
