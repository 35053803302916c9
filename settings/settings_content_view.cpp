/*
 * Turns a settings section into its pane and wraps that pane in a plain widget. The constructor
 * builds the pane with makePane in its initialiser list, then lays it out edge to edge; adding it
 * to the layout makes this widget its parent, so the pane is deleted with it. No pane is kept for
 * reuse.
 */
#include "settings/settings_content_view.h"

#include "settings/dictation_settings.h"
#include "settings/notification_settings.h"
#include "settings/privacy_settings.h"
#include "settings/recording_settings.h"
#include "settings/speaker_recognition_settings.h"
#include "settings/storage_settings.h"
#include "settings/summary_settings.h"
#include "settings/terms_settings.h"
#include "settings/transcription_settings.h"

#include <QVBoxLayout>

namespace tandro {

// No case passes a parent, so the caller has to adopt the result or delete it. The terms case
// dereferences env.defaults, which must be set before that pane is asked for.
QWidget* SettingsContentView::makePane(SettingsSection section, const SettingsEnvironment& env) {
    switch (section) {
    case SettingsSection::recording: return new RecordingSettings(env);
    case SettingsSection::dictation: return new DictationSettings(env, env.isTrusted && env.isTrusted());
    case SettingsSection::storage: return new StorageSettings(env);
    case SettingsSection::transcription: return new TranscriptionSettings(env);
    case SettingsSection::summary: return new SummarySettings(env);
    case SettingsSection::notifications: return new NotificationSettings(env);
    case SettingsSection::privacy: return new PrivacySettings(env);
    case SettingsSection::speakers: return new SpeakerRecognitionSettings(env);
    case SettingsSection::terms:
        return new TermsSettings(env,
                                 TermsSettings::readAcceptedDate(*env.defaults,
                                                                 env.longDateToday ? env.longDateToday() : QString()),
                                 TermsSettings::standardClauses());
    case SettingsSection::account: return env.makeAccountPane ? env.makeAccountPane() : new QWidget;
    }
    // Reached only for a value that names no section; the empty widget still gives the layout
    // something to hold.
    return new QWidget;
}

SettingsContentView::SettingsContentView(SettingsSection section, const SettingsEnvironment& env, QWidget* parent)
    : QWidget(parent), section_(section), pane_(makePane(section, env)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pane_);
}

}  // namespace tandro
