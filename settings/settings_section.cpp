/*
 * Holds the fixed texts of the settings sections in one table and answers lookups from it. The
 * small accessors turn a section into its title, symbol, identifier or subtitle by using the
 * enumerator's value as the table index. The way back, from a title to a section, is a search
 * through kAllSettingsSections.
 */
#include "settings/settings_section.h"

namespace tandro {

namespace {

struct SectionTexts {
    const char* title;
    const char* symbol;
    const char* identifier;
    const char* subtitle;
};

const SectionTexts& textsOf(SettingsSection section) {
    // The entries must stand in the order of the enumerators: privacy has the value 6 and so reads
    // the seventh entry. The index is not checked, and an entry left out would shift the later
    // ones and leave null texts at the end without a compile error, so a new section needs a
    // change here, in the enum and in kAllSettingsSections.
    static const std::array<SectionTexts, 10> table = {{
        {"Recording", "mic", "settings_recordings", "Audio input, format, and capture behavior."},
        {"Dictation", "mic.badge.plus", "settings_dictation", "Voice-to-text in any app with a double tap of a key."},
        {"Storage", "folder", "settings_storage", "Where Tandro saves new recordings on this computer."},
        {"Transcription", "waveform", "settings_transcription",
         "Speech-to-text engine and language \u2014 all on-device."},
        {"Summary", "sparkles", "settings_summary", "How Tandro distills each meeting into notes."},
        {"Notifications", "bell", "settings_notifications", "When Tandro gets your attention."},
        {"Privacy & Data", "lock.shield", "settings_privacy_data",
         "What stays on this computer, what (if anything) ever leaves it."},
        {"Speaker Recognition", "person.wave.2", "settings_speaker_recognition",
         "Manage voice profiles used to label who said what."},
        {"Terms & Privacy", "doc.text", "settings_terms", "The terms you agreed to when you set up Tandro."},
        {"Account", "person.circle", "settings_account", "Your sign-in, sharing, and this copy of Tandro."},
    }};
    return table[static_cast<std::size_t>(section)];
}

}  // namespace

QString title(SettingsSection section) { return QString::fromUtf8(textsOf(section).title); }
const char* symbolName(SettingsSection section) { return textsOf(section).symbol; }
QString identifier(SettingsSection section) { return QString::fromUtf8(textsOf(section).identifier); }
QString subtitle(SettingsSection section) { return QString::fromUtf8(textsOf(section).subtitle); }

// The comparison is case-sensitive, so "storage" finds nothing while "Storage" does. Titles must
// stay unique, since the first match wins.
std::optional<SettingsSection> settingsSectionFromRawValue(const QString& raw) {
    for (SettingsSection section : kAllSettingsSections)
        if (title(section) == raw) return section;
    return std::nullopt;
}

// Yields nine of the ten sections in sidebar order; a row for the tenth does not exist in the
// settings window.
std::vector<SettingsSection> listedSettingsSections() {
    std::vector<SettingsSection> listed;
    for (SettingsSection section : kAllSettingsSections)
        if (section != SettingsSection::speakers) listed.push_back(section);
    return listed;
}

}  // namespace tandro
