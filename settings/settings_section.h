#pragma once

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace tandro {

// The sections of the settings window, in sidebar order. The raw value of a
// section is its title.
enum class SettingsSection {
    recording,
    dictation,
    storage,
    transcription,
    summary,
    notifications,
    privacy,
    speakers,
    terms,
    account,
};

inline constexpr std::array<SettingsSection, 10> kAllSettingsSections = {
    SettingsSection::recording,     SettingsSection::dictation, SettingsSection::storage,
    SettingsSection::transcription, SettingsSection::summary,   SettingsSection::notifications,
    SettingsSection::privacy,       SettingsSection::speakers,  SettingsSection::terms,
    SettingsSection::account};

// The title, which is also the raw value ("Recording", "Privacy & Data", ...).
QString title(SettingsSection section);
// The name of the section's system symbol.
const char* symbolName(SettingsSection section);
// The identifier its page view reports ("settings_storage", ...).
QString identifier(SettingsSection section);
QString subtitle(SettingsSection section);
// The section whose title is exactly `raw`.
std::optional<SettingsSection> settingsSectionFromRawValue(const QString& raw);
// The sections the sidebar offers: every section but speaker recognition,
// whose pane is built but not reachable.
std::vector<SettingsSection> listedSettingsSections();

}  // namespace tandro
