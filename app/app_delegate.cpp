#include "app/app_delegate.h"

#include <QTimer>

namespace tandro {

namespace {

void run(const std::function<void()>& step) {
    if (step) step();
}

}  // namespace

AppDelegate::AppDelegate(Steps steps, QObject* parent) : QObject(parent), steps_(std::move(steps)) {}

void AppDelegate::post(std::function<void()> work) {
    if (steps_.post) {
        steps_.post(std::move(work));
    } else {
        QTimer::singleShot(0, this, std::move(work));
    }
}

void AppDelegate::applicationDidFinishLaunching() {
    if (launched_) return;
    launched_ = true;
    run(steps_.forceLightAppearance);
    run(steps_.setApplicationIcon);
    run(steps_.ensureStorageRoot);
    run(steps_.openDatabase);
    run(steps_.loadLibrary);
    run(steps_.setupStatusItem);
    post([this] { startupTask(); });
    // Crash reporting is on unless the setting holds false; anything else
    // (missing, not a Boolean) counts as on.
    const bool crashReporting = steps_.crashReportingSetting ? steps_.crashReportingSetting().value_or(true) : true;
    run(steps_.sendPendingCrashReport);
    if (crashReporting) run(steps_.installCrashHandler);
    post([this] { run(steps_.styleMainWindow); });
}

void AppDelegate::startupTask() {
    const bool onboarded = steps_.isOnboarded && steps_.isOnboarded();
    if (onboarded) {
        if (steps_.isAccessibilityTrusted && !steps_.isAccessibilityTrusted()) run(steps_.promptForAccessibility);
        run(steps_.setupDictation);
        run(steps_.ensureDictationHistory);
    }
    run(steps_.startNotifications);
}

void AppDelegate::applicationWillTerminate() {
    if (!steps_.recordingState || steps_.recordingState() != RecordingState::recording) return;
    // The main loop is ending, so the stop runs now; it only hands the meeting
    // over and starts finalising, so quitting is not held back.
    run(steps_.stopRecording);
}

}  // namespace tandro
