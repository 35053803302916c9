/*
 * Feeds key events held back from the user's window into HeldKeys and checks what take() plans for
 * posting them. The plan has three parts: the keys to lift first, the presses and releases to post
 * in order, and the keys that stay down afterwards. It depends on the events added and on what the
 * server holds down at that moment, so each case gives both. Keys that lock a state carry a flag
 * of their own, because they must not take effect a second time.
 */
#include "platform/input_synthesis/held_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tandro {
namespace {

constexpr int a = 38;
constexpr int b = 56;
constexpr int w = 25;
constexpr int shiftL = 50;
constexpr int shiftR = 62;
constexpr int ctrl = 37;
constexpr int capsLock = 66;
constexpr int layoutToggle = 135;
constexpr unsigned int shiftBit = 1u << 0;
constexpr unsigned int ctrlBit = 1u << 2;
constexpr unsigned int lockBit = 1u << 1;

// The modifiers are those in force before the event itself, as X reports them: a press of Shift
// comes with 0, while its release still carries shiftBit.
HeldKey press(int keycode, unsigned int modifiers = 0) { return {keycode, true, modifiers}; }
HeldKey release(int keycode, unsigned int modifiers = 0) { return {keycode, false, modifiers}; }
// A key whose action locks a state (Caps Lock, a layout toggle): the server applied it when it took
// the key.
HeldKey lockPress(int keycode, unsigned int modifiers = 0) { return {keycode, true, modifiers, true}; }
HeldKey lockRelease(int keycode, unsigned int modifiers = 0) { return {keycode, false, modifiers, true}; }
PostedKey down(int keycode) { return {keycode, true}; }
PostedKey up(int keycode) { return {keycode, false}; }

// The user's window gets each key once, in order, with the modifiers it was typed with, whatever
// the server holds down when the keys are posted; the keyboard ends as the user holds it.
TEST(HeldKeysTest, EachHeldKeyIsPostedOnceWithItsModifiersOnTheKeyboardAsTheServerHoldsIt) {
    struct Case {
        const char* name;
        std::vector<HeldKey> held;
        std::set<int> downNow;  // the keys the server holds down when they are posted
        // Only a key pressed during the holding and still down belongs here. One that was down
        // before, such as w in the case that types just a, is in downNow but must not be lifted.
        std::vector<int> lift;
        std::vector<PostedKey> posted;
        // Keys whose posted press has no posted release, so a key held since before the holding
        // does not appear.
        std::set<int> leftDown;
        // Counts the presses added, not those posted: three presses of a repeating key give 3
        // though one is posted, and a lock key's press counts too.
        int presses;
    };
    // Where Shift was down before the holding and let go during it, the server no longer holds it,
    // so the replay has to press it around a and release it before b. The user let go of shiftR,
    // yet shiftL is expected, the first key listed for shiftBit. The added Shift is not in the
    // count, which stays at 2 for a and b.
    const std::vector<Case> cases = {
        {"keys pressed and released while held, in order",
         {press(a), release(a), press(b), release(b)}, {}, {},
         {down(a), up(a), down(b), up(b)}, {}, 2},
        {"the keyboard's repeats of a held key are dropped",
         {press(a), press(a), press(a), release(a)}, {}, {}, {down(a), up(a)}, {}, 3},
        {"the release of a key pressed before the holding is not the window's",
         {release(a), press(b), release(b)}, {}, {}, {down(b), up(b)}, {}, 1},
        {"a key pressed while held and still down is lifted, so that its press lands; it stays down",
         {press(w)}, {w}, {w}, {down(w)}, {w}, 1},
        {"a key still down among keys typed meanwhile keeps its place",
         {press(w), press(a), release(a)}, {w}, {w}, {down(w), down(a), up(a)}, {w}, 2},
        {"a key held since before the holding is left alone",
         {press(a), release(a)}, {w}, {}, {down(a), up(a)}, {}, 1},
        {"Shift held throughout: the keys carry it and no modifier is touched",
         {press(a, shiftBit), release(a, shiftBit)}, {shiftL}, {}, {down(a), up(a)}, {}, 1},
        {"Shift pressed while held and still down: keys before it are plain, keys after it carry it",
         {press(a), release(a), press(shiftL), press(b, shiftBit), release(b, shiftBit)}, {shiftL}, {shiftL},
         {down(a), up(a), down(shiftL), down(b), up(b)}, {shiftL}, 3},
        {"Shift held from before and released while held: the keys typed before its release keep it",
         {press(a, shiftBit), release(a, shiftBit), release(shiftR, shiftBit), press(b), release(b)}, {}, {},
         {down(shiftL), down(a), up(a), up(shiftL), down(b), up(b)}, {}, 2},
        {"a key typed after Shift was let go, while the user holds Shift again: plain, then Shift is back",
         {release(shiftL, shiftBit), press(a), release(a), press(shiftL)}, {shiftL}, {shiftL},
         {down(a), up(a), down(shiftL)}, {shiftL}, 2},
        {"Ctrl held throughout: a shortcut typed while held keeps it",
         {press(a, ctrlBit), release(a, ctrlBit)}, {ctrl}, {}, {down(a), up(a)}, {}, 1},
        {"Shift pressed and released while held comes with its letters",
         {press(shiftL), press(a, shiftBit), release(a, shiftBit), release(shiftL, shiftBit)}, {}, {},
         {down(shiftL), down(a), up(a), up(shiftL)}, {}, 2},
        {"Caps Lock tapped while held is not typed again: its letters come in the state it set",
         {press(a), release(a), lockPress(capsLock), lockRelease(capsLock, lockBit), press(b, lockBit),
          release(b, lockBit)},
         {}, {}, {down(a), up(a), down(b), up(b)}, {}, 3},
        {"Caps Lock pressed while held and still down is neither lifted nor typed, and stays down",
         {lockPress(capsLock), press(a, lockBit), release(a, lockBit)}, {capsLock}, {}, {down(a), up(a)}, {}, 2},
        {"a layout toggle's release is left out with its press, whatever its own action reads",
         {lockPress(layoutToggle), release(layoutToggle, 1u << 13), press(a, 1u << 13), release(a, 1u << 13)}, {}, {},
         {down(a), up(a)}, {}, 2},
        {"Caps Lock let go while held, pressed before the holding: nothing to type",
         {lockRelease(capsLock, lockBit), press(a, lockBit), release(a, lockBit)}, {}, {}, {down(a), up(a)}, {}, 1},
    };
    // The modifier map is shared by all cases; only the set of keys held down is replaced for each
    // one.
    HeldKeys::Keyboard keyboard;
    keyboard.modifierKeys = {{shiftBit, {shiftL, shiftR}}, {ctrlBit, {ctrl}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldKeys held;
        for (const HeldKey& key : c.held) held.add(key);
        EXPECT_EQ(held.pressesWaiting(), c.presses);
        keyboard.down = c.downNow;
        const HeldKeys::Replay replay = held.take(keyboard);
        EXPECT_EQ(replay.lift, c.lift);
        EXPECT_EQ(replay.posted, c.posted);
        EXPECT_EQ(replay.leftDown, c.leftDown);
        // Taking the replay also empties the store, so that no key can be posted twice.
        EXPECT_TRUE(held.empty());
    }
}

// A key lifted by this process comes back to it as a release: that one is not the user's, and is
// not posted; the user's keys around it are.
TEST(HeldKeysTest, TheLiftsOwnReleaseIsNotPosted) {
    HeldKeys held;
    held.add(press(a));
    held.add(release(w));
    held.add(release(a));
    held.dropRelease(w);
    // No release of b was added, so this call must change nothing; the press and release of a have
    // to survive both calls.
    held.dropRelease(b);
    EXPECT_EQ(held.pressesWaiting(), 1);
    HeldKeys::Keyboard keyboard;
    // w is still down from before the holding and has no press among the held events, so it must
    // not be lifted either.
    keyboard.down = {w};
    const HeldKeys::Replay replay = held.take(keyboard);
    EXPECT_EQ(replay.posted, (std::vector<PostedKey>{down(a), up(a)}));
    EXPECT_TRUE(replay.lift.empty());
}

}  // namespace
}  // namespace tandro
