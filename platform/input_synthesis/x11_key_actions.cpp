/*
 * Works out which action a key had from a copy of the server's keyboard map, fetched once by the
 * constructor and freed by the destructor. A lookup narrows down in three steps: the event's state
 * gives the group, the group's key type gives the shift level, and both together pick the action.
 * Without a map the answer is none.
 */
#include "platform/input_synthesis/x11_key_actions.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace tandro {

X11KeyActions::X11KeyActions(void* display) {
    if (!display) return;
    map_ = XkbGetMap(static_cast<Display*>(display), XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask,
                     XkbUseCoreKbd);
}

X11KeyActions::~X11KeyActions() {
    if (map_) XkbFreeKeyboard(static_cast<XkbDescPtr>(map_), 0, True);
}

KeyAction X11KeyActions::actionAt(int keycode, unsigned int state) const {
    auto* xkb = static_cast<XkbDescPtr>(map_);
    if (!xkb || !xkb->map || !xkb->server || keycode < xkb->min_key_code || keycode > xkb->max_key_code) {
        return KeyAction::none;
    }
    const auto key = static_cast<KeyCode>(keycode);
    const int groups = XkbKeyNumGroups(xkb, key);
    if (groups == 0 || !XkbKeyHasActions(xkb, key)) return KeyAction::none;
    // The effective group, brought into the key's groups as the key says.
    int group = XkbGroupForCoreState(state);
    // The group indexes the key's tables below, so it must end up under `groups`: with two groups,
    // group 2 becomes 1 when clamped and 0 when wrapped, the default.
    if (group >= groups) {
        const unsigned char info = XkbKeyGroupInfo(xkb, key);
        switch (XkbOutOfRangeGroupAction(info)) {
        case XkbClampIntoRange:
            group = groups - 1;
            break;
        case XkbRedirectIntoRange:
            group = XkbOutOfRangeGroupNumber(info);
            if (group >= groups) group = 0;
            break;
        default:
            group %= groups;
            break;
        }
    }
    // The shift level: the key type's entry matching the modifiers it looks at, else the first.
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb, key, group);
    int level = 0;
    if (type) {
        // Modifiers the type does not look at are dropped here, so that they cannot spoil the
        // exact match below.
        const unsigned int modifiers = state & type->mods.mask;
        for (int i = 0; i < type->map_count; ++i) {
            const XkbKTMapEntryRec& entry = type->map[i];
            if (entry.active && entry.mods.mask == modifiers) {
                level = entry.level;
                break;
            }
        }
    }
    if (level >= XkbKeyGroupWidth(xkb, key, group)) return KeyAction::none;
    const XkbAction* action = XkbKeyActionEntry(xkb, key, level, group);
    return action ? keyActionOfXkbType(action->type) : KeyAction::none;
}

}  // namespace tandro
