#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tandro {

// The key whose hold and double tap drive dictation. Few PC keyboards send fn to the system
// (most handle it in their firmware), so the user chooses a key that is rarely held alone;
// Right Ctrl is the default. fn remains a choice for keyboards that report it. Menu is no
// choice: the focused application opens its context menu on it, and that menu's keyboard grab
// swallows the release; keeping it would mean grabbing the key from every application.
enum class TriggerKey { rightControl, rightAlt, f12, fn };

// The user-defaults key of the chosen trigger's raw value.
inline constexpr char kTriggerKeyDefaultsKey[] = "dictationTriggerKey";

// The choices in the order the settings list them.
const std::vector<TriggerKey>& triggerKeyChoices();
// "rightControl", "rightAlt", "f12", "fn".
std::string triggerKeyRawValue(TriggerKey key);
// The key of a raw value; nothing for an unknown one.
std::optional<TriggerKey> triggerKeyFromRawValue(const std::string& raw);
// The stored choice's key; Right Ctrl when nothing valid is stored (a retired choice such as
// "menu" included).
TriggerKey triggerKeyOrDefault(const std::optional<std::string>& raw);
// Whether a stored raw value names a key that was once a choice and is one no more ("menu").
bool isRetiredTriggerKeyRawValue(const std::string& raw);
// The key's name in texts: "Right Ctrl", "Right Alt", "F12", "fn".
std::string triggerKeyName(TriggerKey key);
// The X keysyms that count as the key (Right Alt is AltGr, keysym ISO_Level3_Shift, on many
// layouts; fn is XF86Fn, or XF86WakeUp, which many laptops send). Every keycode that carries one
// of them on the current layout is the key.
std::vector<unsigned long> triggerKeyKeysyms(TriggerKey key);
// Whether applications act on the key when it is pressed alone (F12 opens a browser's developer
// tools, a terminal sends an escape sequence), so that it has to be kept from them while it serves
// as the trigger. Modifiers (Right Ctrl, Right Alt) and fn do nothing alone.
bool triggerKeyActsAlone(TriggerKey key);
// The kernel's input event code of the key (KEY_RIGHTCTRL, ...).
int triggerKeyEvdevCode(TriggerKey key);

}  // namespace tandro
