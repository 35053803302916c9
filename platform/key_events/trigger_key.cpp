/*
 * Maps each trigger key choice to its stored raw value, display name, X keysyms and kernel code;
 * the only state is a constant list of choices. Stored text enters through triggerKeyOrDefault,
 * which searches that list by raw value, and the key monitors ask for the resulting key's keysyms
 * to recognise its events.
 */
#include "platform/key_events/trigger_key.h"

#include <linux/input-event-codes.h>

#define XK_MISCELLANY
#define XK_XKB_KEYS
#include <X11/XF86keysym.h>
#include <X11/keysymdef.h>

namespace tandro {
namespace {

// XF86Fn: the header defines it through a helper macro that it takes back again.
constexpr unsigned long kXF86Fn = 0x10081000 + KEY_FN;

}  // namespace

const std::vector<TriggerKey>& triggerKeyChoices() {
    static const std::vector<TriggerKey> choices{TriggerKey::rightControl, TriggerKey::rightAlt, TriggerKey::f12,
                                                 TriggerKey::fn};
    return choices;
}

std::string triggerKeyRawValue(TriggerKey key) {
    switch (key) {
    case TriggerKey::rightControl: return "rightControl";
    case TriggerKey::rightAlt: return "rightAlt";
    case TriggerKey::f12: return "f12";
    case TriggerKey::fn: return "fn";
    }
    return "rightControl";
}

std::optional<TriggerKey> triggerKeyFromRawValue(const std::string& raw) {
    // Reuses the strings triggerKeyRawValue writes, so both directions agree; a key absent from
    // the choices cannot be read back. The match is exact: "f12" is found, "F12" is not.
    for (const TriggerKey key : triggerKeyChoices()) {
        if (triggerKeyRawValue(key) == raw) return key;
    }
    return std::nullopt;
}

TriggerKey triggerKeyOrDefault(const std::optional<std::string>& raw) {
    if (!raw) return TriggerKey::rightControl;
    return triggerKeyFromRawValue(*raw).value_or(TriggerKey::rightControl);
}

bool isRetiredTriggerKeyRawValue(const std::string& raw) {
    return raw == "menu";
}

std::string triggerKeyName(TriggerKey key) {
    switch (key) {
    case TriggerKey::rightControl: return "Right Ctrl";
    case TriggerKey::rightAlt: return "Right Alt";
    case TriggerKey::f12: return "F12";
    case TriggerKey::fn: return "fn";
    }
    return "Right Ctrl";
}

std::vector<unsigned long> triggerKeyKeysyms(TriggerKey key) {
    switch (key) {
    case TriggerKey::rightControl: return {XK_Control_R};
    case TriggerKey::rightAlt: return {XK_Alt_R, XK_ISO_Level3_Shift};
    case TriggerKey::f12: return {XK_F12};
    case TriggerKey::fn: return {kXF86Fn, XF86XK_WakeUp};
    }
    // Reached only by a value outside the enumerators; with no keysyms, no key event matches.
    return {};
}

bool triggerKeyActsAlone(TriggerKey key) {
    // True makes XInputRawKeyMonitor grab the key and count its press with a modifier held, such
    // as Ctrl+F12, as another key's.
    return key == TriggerKey::f12;
}

int triggerKeyEvdevCode(TriggerKey key) {
    switch (key) {
    case TriggerKey::rightControl: return KEY_RIGHTCTRL;
    case TriggerKey::rightAlt: return KEY_RIGHTALT;
    case TriggerKey::f12: return KEY_F12;
    case TriggerKey::fn: return KEY_FN;
    }
    return KEY_RIGHTCTRL;
}

}  // namespace tandro
