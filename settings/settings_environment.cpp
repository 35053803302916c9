/*
 * Fills a SettingsEnvironment with the application's own services. Stores, models and the
 * scheduler go in as plain pointers to shared objects, which the environment does not own. The
 * rest goes in as callables that look their service up when called, so work such as opening a
 * dialog or asking for the microphone's name waits until a pane needs it.
 */
#include "settings/settings_environment.h"

#include "core/file_storage_service.h"
#include "core/meeting_library.h"
#include "dictation/qt_main_scheduler.h"
#include "dictation/dictation_service.h"
#include "dictation/text_inserter.h"
#include "dictation/transcription_live_stream.h"
#include "account/analytics_service.h"
#include "pipeline/meeting_capture_source.h"
#include "platform/audio_capture/audio_capture_system.h"
#include "platform/defaults/user_defaults.h"
#include "settings/model_download_state_model.h"
#include "settings/voice_profile_store.h"

#include <QDate>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLocale>
#include <QRegularExpression>

namespace tandro {

SettingsEnvironment SettingsEnvironment::standard() {
    SettingsEnvironment env;
    env.defaults = &UserDefaults::standard();
    env.storage = &FileStorageService::shared();
    env.library = &MeetingLibrary::shared();
    env.profiles = &VoiceProfileStore::shared();
    env.downloads = &ModelDownloadStateModel::shared();
    env.scheduler = &QtMainScheduler::shared();
    env.isTrusted = [] { return TextInserter::shared().isTrusted(); };
    env.requestAccessibility = [] { TextInserter::shared().requestAccessibilityPermission(); };
    // The application's service, made here with its live stream should the pane come first.
    env.keySourceStatus = [] { return DictationService::shared(&TranscriptionLiveStream::shared()).keySourceStatus(); };
    env.trackPageView = [](const std::string& page) { AnalyticsService::shared().trackPageView(page); };
    env.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    env.chooseFolder = [](QWidget* parent) -> std::optional<std::filesystem::path> {
        QFileDialog dialog(parent);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Use this folder"));
        // exec runs its own event loop and returns once the dialog is closed. The second test
        // guards first(), which must not be called on an empty list.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(dialog.selectedFiles().first().toStdString());
    };
    env.longDateToday = [] {
        // The locale's long date without the weekday ("December 12, 2026").
        const QLocale locale;
        QString pattern = locale.dateFormat(QLocale::LongFormat);
        // Four d's stand for the full weekday name, and the separators after it go too: "dddd,
        // MMMM d, yyyy" becomes "MMMM d, yyyy". The single d of the day number is not matched.
        // trimmed() below drops the blank left behind when the weekday comes last.
        pattern.remove(QRegularExpression(QStringLiteral("d{4}[,\\s]*")));
        return locale.toString(QDate::currentDate(), pattern.trimmed());
    };
    // Asked anew at each call, so a pane built later can show a different default device.
    env.microphoneName = []() -> std::optional<QString> {
        if (auto name = murmelo::AudioCaptureSystem::portAudio()->defaultInputName()) return QString::fromStdString(*name);
        return std::nullopt;
    };
    env.canCaptureSystemAudio = [] { return MeetingCaptureSource::systemAudioAvailable(); };
    // Each call makes a new pane without a parent; the layout of SettingsContentView takes it
    // over.
    env.makeAccountPane = [] { return new AccountSettings(AccountSettings::Environment::standard()); };
    return env;
}

}  // namespace tandro
