/*
 * Answers reads of settings from the stored defaults first and from one built-in table second. The
 * table pairs each key with a fallback that is either a Boolean or a text. Reading writes nothing,
 * so an absent key stays absent and goes on following the table.
 */
#include "settings/settings_keys.h"

#include "platform/defaults/user_defaults.h"

namespace tandro {

namespace {

// The returned pointer stays valid because the table is a static constant. Null means the key is
// not listed, and both readers below check for it.
const SettingsKey* find(const std::string& key) {
    for (const SettingsKey& entry : SettingsKeys::all())
        if (entry.key == key) return &entry;
    return nullptr;
}

}  // namespace

const std::vector<SettingsKey>& SettingsKeys::all() {
    // The texts are spelled std::string(...) because older rules for std::variant let a bare
    // literal turn into the bool alternative.
    static const std::vector<SettingsKey> keys = {
        {"captureSystemAudio", true},
        {"autoPauseOnSilence", false},
        {"fileFormat", std::string("m4a")},
        {"sampleRate", std::string("48 kHz")},
        {"dictationShowBubble", true},
        {"autoTranscribe", true},
        {"autoSummarize", true},
        {"summaryActionItems", true},
        {"summaryDecisions", true},
        {"summaryOpenQuestions", false},
        {"notifyTranscriptReady", true},
        {"notifySummaryReady", true},
        {"notifyLowStorage", true},
        {"playSoundOnStop", false},
        {"showInNotificationCenter", true},
        {"analyticsEnabled", false},
        {"crashReportingEnabled", true},
        {"speakerRecognition", true},
        {"autoLabelSpeakers", true},
        {"autoUpdate", true},
        {"openAtLogin", false},
        {"analyticsUserName", std::string()},
        {"analyticsUserEmail", std::string()},
    };
    return keys;
}

// A fallback of the other type is not converted: "sampleRate" read as a Boolean, with none stored,
// gives false.
bool SettingsKeys::boolValue(const UserDefaults& defaults, const std::string& key) {
    if (auto stored = defaults.boolValue(key)) return *stored;
    const SettingsKey* entry = find(key);
    if (entry && std::holds_alternative<bool>(entry->fallback)) return std::get<bool>(entry->fallback);
    return false;
}

std::string SettingsKeys::stringValue(const UserDefaults& defaults, const std::string& key) {
    if (auto stored = defaults.stringValue(key)) return *stored;
    const SettingsKey* entry = find(key);
    if (entry && std::holds_alternative<std::string>(entry->fallback)) return std::get<std::string>(entry->fallback);
    return {};
}

}  // namespace tandro
