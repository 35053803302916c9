#pragma once

#include "pipeline/recording_state.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

namespace tandro {

class UrlRouter;

// The application's life: the launch sequence in its fixed order, staying
// alive when the last window closes, stopping a running recording at quit, and
// the addresses opened with the application. Every step is handed in, so the
// order can be checked with stand-ins; `TandroApp` hands in the real ones.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    struct Steps {
        // Launch, in this order.
        std::function<void()> forceLightAppearance;
        std::function<void()> setApplicationIcon;
        std::function<void()> ensureStorageRoot;
        std::function<void()> openDatabase;
        std::function<void()> loadLibrary;
        std::function<void()> setupStatusItem;

        // The start-up task, run on the main loop after the launch handler.
        std::function<bool()> isOnboarded;
        std::function<bool()> isAccessibilityTrusted;
        std::function<void()> promptForAccessibility;
        std::function<void()> setupDictation;
        std::function<void()> ensureDictationHistory;
        std::function<void()> startNotifications;

        // Crash reporting: the upload runs in the background at every launch;
        // the handler is installed unless the setting holds false.
        std::function<void()> sendPendingCrashReport;
        std::function<std::optional<bool>()> crashReportingSetting;
        std::function<void()> installCrashHandler;

        // Styles the main window once the launch handler has returned.
        std::function<void()> styleMainWindow;

        // Quitting.
        std::function<RecordingState()> recordingState;
        std::function<void()> stopRecording;

        // Runs work on the main loop later; default: a zero-time single-shot timer.
        std::function<void(std::function<void()>)> post;
    };

    explicit AppDelegate(Steps steps, QObject* parent = nullptr);

    // The launch sequence. Runs once.
    void applicationDidFinishLaunching();
    // Closing the last window leaves the application running with its tray item.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    // Quitting while recording stops the recording; a paused one is kept as it
    // is (the recording engine saves it for the next launch). Returns at once.
    void applicationWillTerminate();

private:
    void startupTask();
    void post(std::function<void()> work);

    Steps steps_;
    bool launched_ = false;
};

}  // namespace tandro
