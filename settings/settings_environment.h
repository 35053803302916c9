#pragma once

#include "settings/account_settings.h"

#include <QUrl>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tandro {

class FileStorageService;
class MainScheduler;
class MeetingLibrary;
class ModelDownloadModel;
class UserDefaults;
class VoiceProfileStore;

// The services the settings window and its panes use, gathered so that tests
// can give their own. `standard()` gives the application's shared ones.
struct SettingsEnvironment {
    UserDefaults* defaults = nullptr;
    FileStorageService* storage = nullptr;
    MeetingLibrary* library = nullptr;
    VoiceProfileStore* profiles = nullptr;
    // Null: the transcription pane shows the model picker disabled.
    ModelDownloadModel* downloads = nullptr;
    MainScheduler* scheduler = nullptr;
    std::function<bool()> isTrusted;
    std::function<void()> requestAccessibility;
    // Which sources report the dictation trigger key, as a sentence; none: the row is left out.
    std::function<std::string()> keySourceStatus;
    std::function<void(const std::string& page)> trackPageView;
    // Opens a folder in the file manager or a page in the browser.
    std::function<void(const QUrl& url)> openUrl;
    // Lets the user choose a folder; none when cancelled.
    std::function<std::optional<std::filesystem::path>(QWidget* parent)> chooseFolder;
    // Today's date in the long style of the user's locale.
    std::function<QString()> longDateToday;
    // The name of the default input device, for the recording pane; nothing
    // when it cannot be told.
    std::function<std::optional<QString>()> microphoneName;
    // Whether what the computer plays can be recorded beside the microphone
    // (a sound server offers the output's monitor). May wait for the server:
    // called off the main thread. None: the pane does not ask.
    std::function<bool()> canCaptureSystemAudio;
    // The content of the account pane.
    std::function<QWidget*()> makeAccountPane;

    static SettingsEnvironment standard();
};

}  // namespace tandro
