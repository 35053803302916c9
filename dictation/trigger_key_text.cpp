#include "dictation/trigger_key_text.h"

#include "platform/defaults/user_defaults.h"

namespace tandro {

QString chosenTriggerKeyName(const UserDefaults& defaults) {
    return QString::fromStdString(triggerKeyName(triggerKeyOrDefault(defaults.stringValue(kTriggerKeyDefaultsKey))));
}

QString withTriggerKey(const QString& text, const UserDefaults& defaults) {
    QString result = text;
    return result.replace(QStringLiteral("%1"), chosenTriggerKeyName(defaults));
}

}  // namespace tandro
