/*
 * Sorts XKB action types into KeyAction, from which locksState tells the key-holding code which
 * held keys must not be posted again.
 */
#include "platform/input_synthesis/key_action.h"

#include <X11/extensions/XKB.h>

namespace tandro {

KeyAction keyActionOfXkbType(int type) {
    switch (type) {
    case XkbSA_NoAction: return KeyAction::none;
    case XkbSA_SetMods: return KeyAction::setModifiers;
    case XkbSA_LatchMods: return KeyAction::latchModifiers;
    case XkbSA_LockMods: return KeyAction::lockModifiers;
    case XkbSA_SetGroup: return KeyAction::setGroup;
    case XkbSA_LatchGroup: return KeyAction::latchGroup;
    case XkbSA_LockGroup: return KeyAction::lockGroup;
    case XkbSA_LockControls: return KeyAction::lockControls;
    // Any other type, such as a pointer action, does not count as locking, so its key is replayed.
    default: return KeyAction::other;
    }
}

bool locksState(KeyAction action) {
    return action == KeyAction::lockModifiers || action == KeyAction::lockGroup || action == KeyAction::lockControls;
}

}  // namespace tandro
