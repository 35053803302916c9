/*
 * Reads the stored trigger key and turns it into a key, a name or a filled-in text. The name and
 * the text both go through chosenTriggerKey, so they fall back to the same default.
 */
#include "dictation/trigger_key_text.h"

#include "platform/defaults/user_defaults.h"

namespace tandro {

TriggerKey chosenTriggerKey(const UserDefaults& defaults) {
    return triggerKeyOrDefault(defaults.stringValue(kTriggerKeyDefaultsKey));
}

bool replaceRetiredTriggerKey(UserDefaults& defaults) {
    const auto stored = defaults.stringValue(kTriggerKeyDefaultsKey);
    // A missing value stays missing, and a value not counted as retired is left as stored.
    if (!stored || !isRetiredTriggerKeyRawValue(*stored)) return false;
    defaults.setString(kTriggerKeyDefaultsKey, triggerKeyRawValue(triggerKeyOrDefault(std::nullopt)));
    return true;
}

QString chosenTriggerKeyName(const UserDefaults& defaults) {
    return QString::fromStdString(triggerKeyName(chosenTriggerKey(defaults)));
}

QString withTriggerKey(const QString& text, const UserDefaults& defaults) {
    QString result = text;
    return result.replace(QStringLiteral("%1"), chosenTriggerKeyName(defaults));
}

}  // namespace tandro
