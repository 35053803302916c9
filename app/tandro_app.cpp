#include "app/tandro_app.h"

#include "app/app_delegate.h"
#include "app/app_icon.h"
#include "app/content_view.h"
#include "app/damaged_settings_message.h"
#include "app/main_window.h"
#include "app/quit_deadline.h"
#include "app/quit_teardown.h"
#include "app/settings_host.h"
#include "app/start_action.h"
#include "app/status_item.h"
#include "app/url_router.h"
#include "account/analytics_service.h"
#include "account/auth_service.h"
#include "account/crash_reporter.h"
#include "account/feedback_manager.h"
#include "account/notification_service.h"
#include "account/share_service.h"
#include "core/database_service.h"
#include "core/design/appearance_center.h"
#include "core/duration_monitor.h"
#include "core/file_storage_service.h"
#include "core/meeting_library.h"
#include "dictation/dictation_history_service.h"
#include "dictation/dictation_panel.h"
#include "dictation/dictation_service.h"
#include "dictation/text_inserter.h"
#include "dictation/transcription_live_stream.h"
#include "engine/support/logging.h"
#include "pipeline/model_download_state.h"
#include "pipeline/recording_engine.h"
#include "pipeline/unfinished_meeting_service.h"
#include "platform/accessibility/atspi_accessibility.h"
#include "platform/defaults/user_defaults.h"
#include "platform/port_audio/port_audio_library.h"
#include "settings/settings_environment.h"
#include "views/recording_engine_controls.h"
#include "views/speech_model_watch.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tandro {
namespace {

// Ctrl+Q and the menus' Quit: the quit's bound runs from here, however long the event loop then
// takes to come to the quit's handlers.
void quitApplication() {
    QuitDeadline::shared().askedNow();
    QCoreApplication::quit();
}

}  // namespace

TandroApp::TandroApp(QObject* parent) : QObject(parent) {
    // What the sound libraries say while devices are probed is for debugging:
    // it goes to the speech engine's log at debug level, shown only when that is on.
    PortAudioLibrary::setMessageLog({[] { return murmelo::Logging::shouldWrite(murmelo::Logging::LogType::debug); },
                                     [](const std::string& message) { murmelo::Logging::debug(message); }});

    // Quitting saves a running recording for the next launch. Connected before
    // the recording engine exists, so this comes before the engine's own saving
    // at quit (which then finds nothing running, or keeps a paused recording).
    delegate_ = std::make_unique<AppDelegate>(AppDelegate::Steps{});  // replaced in launch()
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        // The quit's bound runs from its request (the signal, Ctrl+Q, the session's).
        const auto deadline = QuitTeardown::deadline();
        // The keyboard is the user's from the quit's first moment, whatever the quit waits for.
        if (dictationSetUp_) TextInserter::shared().quitBegan();
        if (delegate_) delegate_->applicationWillTerminate();
        MeetingLibrary::shared().waitForPendingSaves();
        // Dictation's part: from here no dictation starts and none is inserted; those not
        // inserted yet are kept in the history, recognised until `deadline` when they can be, and
        // the pastes already made get their reads within the same deadline (events run meanwhile).
        if (dictationSetUp_) DictationService::shared().finishBeforeQuit(deadline);
    });

    env_.library = &MeetingLibrary::shared();
    recorder_ = new RecordingEngineControls(RecordingEngine::shared(), this, &MeetingLibrary::shared());
    env_.recorder = recorder_;
    env_.feedback = &FeedbackManager::shared();
    env_.share = &ShareService::shared();
    env_.durationMonitor = &DurationMonitor::shared();
    env_.defaults = &UserDefaults::standard();
    env_.speechModel = new SpeechModelWatch(ModelDownloadState::shared(), this);
    env_.trackClick = [](const std::string& page, const std::string& element) {
        AnalyticsService::shared().trackClick(page, element);
    };
    env_.trackPageView = [](const std::string& name) { AnalyticsService::shared().trackPageView(name); };
    // The sheet over the main window carries the window's menu actions (Ctrl+Q, ...).
    env_.openSettings = [](QWidget* parent) {
        const auto* window = qobject_cast<const MainWindow*>(parent ? parent->window() : nullptr);
        SettingsHost::openSheet(parent, SettingsEnvironment::standard(),
                                window ? window->sharedActions() : QList<QAction*>{});
    };
    env_.openSettingsWindow = [this] { openSettingsWindow(); };
    env_.quit = quitApplication;
    env_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

    startAction_ = new StartAction(
        [] { RecordingEngine::shared().start(std::nullopt, {}); },
        [this](const QString& message) {
            QMessageBox::warning(mainWindow(), QStringLiteral("Recording could not start"), message);
        },
        this);
    env_.startRecording = [this] { startAction_->trigger(); };
    // A recording that stops on its own (the microphone was lost, the disk is
    // full) says why: over the window when it is on screen, else through the
    // desktop's notifications.
    connect(&RecordingEngine::shared(), &RecordingEngine::recordingFailed, this, [this](const QString& message) {
        MainWindow* window = mainWindow();
        if (!window || !window->isVisible() || window->isMinimized()) {
            NotificationService::shared().recordingStopped(message);
            return;
        }
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Recording stopped"), message,
                                    QMessageBox::Ok, window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    env_ = env_.withStandardViews();
    host_ = std::make_unique<MainWindowHost>([this] { return makeMainWindow(); },
                                             [] { ShareService::shared().openSharePopover(); });

    router_ = std::make_unique<UrlRouter>(UrlRouter::Handlers{
        .signIn =
            [this](const UrlRouter::SignIn& values) {
                QTimer::singleShot(0, this, [values] { AuthService::shared().signIn(values); });
            },
        .activate = [this] { openMainWindow(); },
        .captureUTM = [](const QUrl& url) { AnalyticsService::shared().captureUTM(url); },
    });

    AnalyticsService::shared().trackAppOpen();
}

TandroApp::~TandroApp() = default;

void TandroApp::launch() {
    AppDelegate::Steps steps;
    steps.forceLightAppearance = [] { AppearanceCenter::shared().setAppearance(Appearance::light); };
    steps.setApplicationIcon = [] { QApplication::setWindowIcon(QIcon(QPixmap::fromImage(makeAppIcon(512)))); };
    steps.ensureStorageRoot = [] { FileStorageService::shared().ensureRootExists(); };
    steps.openDatabase = [] { DatabaseService::shared().open(); };
    steps.loadLibrary = [] {
        MeetingLibrary::shared().loadMeetings();
        // Recordings cut short by a crash are finished from their chunks.
        RecordingEngine::shared().recoverInterruptedRecordings();
        UnfinishedMeetingService::shared().finishAtLaunch();
    };
    steps.setupStatusItem = [this] {
        statusItem_ = std::make_unique<StatusItem>(StatusItem::Actions{
            .openMainWindow = [this] { openMainWindow(); },
            .shareTandro = [this] { shareTandroFromMenu(); },
            .quit = quitApplication,
        });
    };
    steps.isOnboarded = [] { return UserDefaults::standard().boolValue(MainWindow::kOnboardingKey).value_or(false); };
    steps.isAccessibilityTrusted = [] { return AtspiAccessibility::shared().isTrusted(); };
    steps.promptForAccessibility = [] { AtspiAccessibility::shared().openSettings(); };
    steps.setupDictation = [this] { setupDictation(); };
    steps.ensureDictationHistory = [] { DictationHistoryService::shared(); };
    steps.startNotifications = [] { NotificationService::shared().start(MeetingLibrary::shared()); };
    steps.sendPendingCrashReport = [] { CrashReporter::sendPendingReport(); };
    steps.crashReportingSetting = [] { return UserDefaults::standard().boolValue("crashReportingEnabled"); };
    steps.installCrashHandler = [] { CrashReporter::install(); };
    steps.styleMainWindow = [this] {
        if (MainWindow* window = mainWindow()) window->styleMainWindow();
    };
    steps.recordingState = [] { return RecordingEngine::shared().state(); };
    // The recording running at quit is stopped the way that survives the
    // process ending: its title, quick notes and length are saved first, its
    // open chunk is finished, and it is finalised at the next launch (a stop
    // would hand finalising to a main loop that is ending).
    steps.stopRecording = [] { RecordingEngine::shared().prepareForQuit(QuitTeardown::deadline()); };
    delegate_ = std::make_unique<AppDelegate>(std::move(steps));

    // Closing the last window leaves the application in the tray; without a
    // tray the main window quits when closed (MainWindow::closeEvent).
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    delegate_->applicationDidFinishLaunching();
    openMainWindow();
    // Settings that could not be read were replaced by the defaults: said once,
    // over the window the launch opened, so setup showing again has a reason.
    const UserDefaults& defaults = UserDefaults::standard();
    if (const auto& failure = defaults.loadFailure()) {
        // The launch may have saved already, keeping the file aside: the box names where.
        damagedSettingsBox(defaults.file(), *failure, defaults.keptAside(), mainWindow())->open();
    }
}

void TandroApp::setupDictation() {
    if (dictationSetUp_) return;
    dictationSetUp_ = true;
    // Dictation listens through the on-device engine's live stream.
    DictationService& dictation = DictationService::shared(&TranscriptionLiveStream::shared());
    dictation.setup();
    // The bubble follows the dictation state and starts or stops it when tapped.
    DictationPanel::shared().attach(dictation);
    // Its note follows the speech model when a start fails for want of it.
    DictationPanel::shared().followModelDownloads(ModelDownloadState::shared());
}

MainWindow* TandroApp::makeMainWindow() {
    auto* window = new MainWindow(env_);
    connect(window, &MainWindow::onboardingCompleted, this, [this] {
        setupDictation();
        DictationHistoryService::shared();
    });
    return window;
}

void TandroApp::openMainWindow() { host_->open(); }

void TandroApp::openSettingsWindow() {
    if (!settingsWindow_) {
        settingsWindow_ = SettingsHost::makeWindow(SettingsEnvironment::standard(), quitApplication);
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

void TandroApp::shareTandroFromMenu() { host_->share(); }

void TandroApp::openURLs(const QList<QUrl>& urls) { router_->open(urls); }

}  // namespace tandro
