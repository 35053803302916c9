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
    setMinimumSize(900, 560);
}

void MainWindow::refreshRecordingMenu() {
    const RecordingState state = env_.recorder ? env_.recorder->state() : RecordingState::idle;
    start_->setEnabled(state != RecordingState::recording);
    stop_->setEnabled(state != RecordingState::idle);
}

QRect MainWindow::placedFrame(const std::optional<QRect>& visibleFrame) {
    const QRect frame = visibleFrame.value_or(QRect(0, 0, 1440, 900));
    const QPointF centre = QRectF(frame).center();
    return QRect(static_cast<int>(centre.x() - 550), static_cast<int>(centre.y() - 350), 1100, 700);
}

void MainWindow::placeMainWindow() {
    std::optional<QRect> visible;
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        visible = screen->availableGeometry();
    }
    setGeometry(placedFrame(visible));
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
