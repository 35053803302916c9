#pragma once

#include "core/meeting.h"

#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace tandro {

class DurationMonitor;
class FeedbackManager;
class MeetingLibrary;
class RecordingControls;
class ShareService;
class SpeechModelWatch;
class UserDefaults;

// What the main window and its parts use of the shared services, and how they
// make the views of other folders. The application hands in the shared
// services and the real views (`withStandardViews`); tests hand in their own.
struct AppEnvironment {
    MeetingLibrary* library = nullptr;
    RecordingControls* recorder = nullptr;
    FeedbackManager* feedback = nullptr;
    ShareService* share = nullptr;
    DurationMonitor* durationMonitor = nullptr;
    UserDefaults* defaults = nullptr;
    // What the speech model in use is doing, for meetings that wait for it.
    SpeechModelWatch* speechModel = nullptr;

    // The start action of every start-recording control.
    std::function<void()> startRecording;
    // Opens the settings at the storage section, over `parent`.
    std::function<void(QWidget* parent)> openSettings;
    // Shows the settings window (the application menu's "Settings…").
    std::function<void()> openSettingsWindow;
    // Ends the application through its one quit path (the menu's "Quit Tandro").
    std::function<void()> quit;
    // Whether the desktop shows a system tray now. Without one, closing the
    // main window quits, since nothing else would be left to reach the
    // application by. Unset counts as a tray being there.
    std::function<bool()> trayAvailable;

    std::function<void(const std::string& page, const std::string& element)> trackClick;
    std::function<void(const std::string& name)> trackPageView;

    // Makers of the views that other folders own.
    std::function<QWidget*(const Meeting& meeting, QWidget* parent)> makeMeetingDetail;
    std::function<QWidget*(const Meeting& meeting, QWidget* parent)> makeMeetingRow;
    std::function<QWidget*(QWidget* parent)> makeDictationHistory;
    std::function<QWidget*(QWidget* parent)> makeFeedbackView;
    std::function<QWidget*(std::function<void()> dismiss, QWidget* parent)> makeSharePopover;
    std::function<QWidget*(QWidget* parent)> makeShareToast;
    // The first-run steps; `complete` is called once when the user finishes.
    std::function<QWidget*(std::function<void()> complete, QWidget* parent)> makeOnboarding;

    // Fills every maker that is not set with the application's real view.
    AppEnvironment withStandardViews() const;
};

}  // namespace tandro
