/*
 * Reads which keys are down, for the core keyboard as a whole and for its attached devices one by
 * one. The core state comes from a single keymap query, to which the modifier mapping is added.
 * The per-device reads first look up the attached devices anew, then open each one wanted and turn
 * its key bits into a set of keycodes. They run with X errors ignored, so an empty set can also
 * mean that a device could not be read.
 */
#include "platform/input_synthesis/x11_keyboard_state.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tandro {
namespace {

// Keycode n is bit n % 8 of byte n / 8: key 38 is bit 6 of byte 4. Counting starts at 8, the
// lowest keycode X allows.
std::set<int> fromBits(const unsigned char* bits, int bytes) {
    std::set<int> keys;
    for (int key = 8; key < bytes * 8; ++key) {
        if (bits[key / 8] & (1u << (key % 8))) keys.insert(key);
    }
    return keys;
}

int ignoreError(Display*, XErrorEvent*) { return 0; }

// The keys the device (XInput 1) holds down; none when it cannot be read.
std::set<int> deviceKeysDown(Display* display, XID id) {
    std::set<int> keys;
    XDevice* device = XOpenDevice(display, id);
    if (!device) return keys;
    if (XDeviceState* state = XQueryDeviceState(display, device)) {
        XInputClass* item = state->data;
        for (int i = 0; i < state->num_classes; ++i) {
            if (item->c_class == KeyClass) {
                const auto* keyState = reinterpret_cast<XKeyState*>(item);
                keys = fromBits(reinterpret_cast<const unsigned char*>(keyState->keys), 32);
            }
            // The class records differ in size, so the next one is found by this one's length in
            // bytes.
            item = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(item) + item->length);
        }
        XFreeDeviceState(state);
    }
    XCloseDevice(display, device);
    return keys;
}

// The keyboard devices attached to the core keyboard: its XTest device, and the others.
struct KeyboardDevices {
    int xtest = 0;
    std::vector<int> others;
};

KeyboardDevices keyboardDevices(Display* display) {
    KeyboardDevices devices;
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
    if (!info) return devices;
    // The core keyboard: the master keyboard paired with this client's pointer (XTest's core
    // keys come from its XTest device), else the first one.
    int pointer = 0;
    XIGetClientPointer(display, None, &pointer);
    int core = 0;
    std::string xtestName;
    for (int i = 0; i < count; ++i) {
        // The first master keyboard is taken whatever its pointer; after that only the one
        // attached to the client's pointer can replace it.
        if (info[i].use != XIMasterKeyboard || (core != 0 && info[i].attachment != pointer)) continue;
        core = info[i].deviceid;
        // The server names a master's XTest keyboard after the pair: "Virtual core keyboard"
        // has "Virtual core XTEST keyboard".
        std::string pair = info[i].name;
        const std::string suffix = " keyboard";
        if (pair.size() > suffix.size() && pair.compare(pair.size() - suffix.size(), suffix.size(), suffix) == 0) {
            pair.resize(pair.size() - suffix.size());
        }
        xtestName = pair + " XTEST keyboard";
    }
    // A second pass, because the core keyboard is settled only once the whole list has been seen.
    for (int i = 0; i < count; ++i) {
        if (info[i].use != XISlaveKeyboard || info[i].attachment != core) continue;
        if (info[i].name == xtestName) {
            devices.xtest = info[i].deviceid;
        } else {
            devices.others.push_back(info[i].deviceid);
        }
    }
    XIFreeDeviceInfo(info);
    return devices;
}

bool isLockingKey(Display* display, int keycode) {
    const KeySym symbol = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
    return symbol == XK_Caps_Lock || symbol == XK_Shift_Lock || symbol == XK_Num_Lock || symbol == XK_Scroll_Lock;
}

// Runs `read` with the server's errors (a device unplugged meanwhile) ignored.
template <typename Read>
auto tolerant(Display* display, Read read) {
    // Errors arrive asynchronously and the handler is shared by the whole process: this sync lets
    // those of earlier requests reach the previous handler, and the one after `read` brings in its
    // own errors before that handler returns.
    XSync(display, False);
    auto* previous = XSetErrorHandler(ignoreError);
    auto result = read();
    XSync(display, False);
    XSetErrorHandler(previous);
    return result;
}

}  // namespace

std::set<int> X11KeyboardState::keysDown(void* handle) {
    auto* display = static_cast<Display*>(handle);
    char bits[32] = {};
    XQueryKeymap(display, bits);
    return fromBits(reinterpret_cast<const unsigned char*>(bits), 32);
}

HeldKeys::Keyboard X11KeyboardState::keyboard(void* handle) {
    auto* display = static_cast<Display*>(handle);
    HeldKeys::Keyboard keyboard;
    keyboard.down = keysDown(display);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return keyboard;
    const int modifiers[] = {ShiftMapIndex, ControlMapIndex, Mod1MapIndex, Mod4MapIndex, Mod5MapIndex};
    for (const int index : modifiers) {
        // The bit matches the mask in an event's state: Control has index 2, hence 4. The entry is
        // made even when no key qualifies, leaving an empty list.
        std::vector<int>& keys = keyboard.modifierKeys[1u << index];
        for (int i = 0; i < map->max_keypermod; ++i) {
            // The map is one flat array with a row per modifier: with 4 keys per modifier,
            // Control's row is entries 8 to 11. Unused places hold 0.
            const int keycode = map->modifiermap[index * map->max_keypermod + i];
            if (keycode == 0 || isLockingKey(display, keycode)) continue;
            if (std::find(keys.begin(), keys.end(), keycode) == keys.end()) keys.push_back(keycode);
        }
    }
    XFreeModifiermap(map);
    return keyboard;
}

std::set<int> X11KeyboardState::xtestKeysDown(void* handle) {
    auto* display = static_cast<Display*>(handle);
    return tolerant(display, [display] {
        const KeyboardDevices devices = keyboardDevices(display);
        // An id of 0 means that no XTest device was found, which gives the same empty set as a
        // device holding nothing.
        return devices.xtest != 0 ? deviceKeysDown(display, static_cast<XID>(devices.xtest)) : std::set<int>{};
    });
}

std::set<int> X11KeyboardState::otherDevicesKeysDown(void* handle) {
    auto* display = static_cast<Display*>(handle);
    return tolerant(display, [display] {
        std::set<int> keys;
        // A key held on several devices appears once in the union.
        for (const int id : keyboardDevices(display).others) keys.merge(deviceKeysDown(display, static_cast<XID>(id)));
        return keys;
    });
}

}  // namespace tandro
