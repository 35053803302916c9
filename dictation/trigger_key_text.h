#pragma once

#include "platform/key_events/trigger_key.h"

#include <QString>

namespace tandro {

class UserDefaults;

// The trigger key chosen in `defaults` (Right Ctrl when nothing valid is stored).
TriggerKey chosenTriggerKey(const UserDefaults& defaults);
// A stored choice that is no choice any more ("menu") is replaced by the default, Right Ctrl,
// which is what it already reads as. Answers whether the stored value was replaced.
bool replaceRetiredTriggerKey(UserDefaults& defaults);
// The chosen trigger key as the texts of the application name it ("Right Ctrl", "fn", ...),
// read from `defaults` (Right Ctrl when nothing valid is stored).
QString chosenTriggerKeyName(const UserDefaults& defaults);
// `text` with every "%1" replaced by the chosen key's name.
QString withTriggerKey(const QString& text, const UserDefaults& defaults);

}  // namespace tandro
