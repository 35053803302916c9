#include "platform/input_synthesis/key_action.h"

#include <X11/extensions/XKB.h>
#include <gtest/gtest.h>

namespace tandro {
namespace {

// A key whose change outlasts it (a lock) is applied by the server when it takes the key, also
// while another client holds the keyboard; one that acts while held, or on the next key, is not.
TEST(KeyActionTest, OnlyLocksOfModifiersGroupOrControlsLockAState) {
    struct Case {
        int xkbType;
        KeyAction action;
        bool locks;
    };
    const Case cases[] = {
        {XkbSA_NoAction, KeyAction::none, false},
        {XkbSA_SetMods, KeyAction::setModifiers, false},
        {XkbSA_LatchMods, KeyAction::latchModifiers, false},
        {XkbSA_LockMods, KeyAction::lockModifiers, true},
        {XkbSA_SetGroup, KeyAction::setGroup, false},
        {XkbSA_LatchGroup, KeyAction::latchGroup, false},
        {XkbSA_LockGroup, KeyAction::lockGroup, true},
        {XkbSA_SetControls, KeyAction::other, false},
        {XkbSA_LockControls, KeyAction::lockControls, true},
        {XkbSA_MovePtr, KeyAction::other, false},
        {XkbSA_RedirectKey, KeyAction::other, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xkbType);
        EXPECT_EQ(keyActionOfXkbType(c.xkbType), c.action);
        EXPECT_EQ(locksState(keyActionOfXkbType(c.xkbType)), c.locks);
    }
}

}  // namespace
}  // namespace tandro
