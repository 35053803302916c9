#pragma once

#include "platform/key_events/trigger_key.h"

#include <functional>
#include <optional>

namespace tandro {

// What a key source reports to the fn-key monitor. "fn" is the trigger key: the fn key itself
// or the key the user chose in its place.
struct FnKeyHandlers {
    // The fn key went down (true) or up (false). A source may repeat a state.
    std::function<void(bool down)> fnChanged;
    // Some other key went down (fn used as a modifier when fn is held).
    std::function<void()> otherKeyPressed;
    // Escape went down (not an auto-repeat). Escape is reported as another key as well.
    std::function<void()> escapePressed;
};

// One source of fn key reports: the device reader, the desktop-wide monitor or
// the application's own key events. Sources call their handlers on the main
// thread.
class FnKeySource {
public:
    virtual ~FnKeySource() = default;

    // Starts reporting to `handlers`; answers whether the source works now.
    virtual bool install(FnKeyHandlers handlers) = 0;
    // Whether the source is installed and still delivering. A source whose input
    // went away (a device error, a lost display connection) answers false.
    virtual bool isActive() const = 0;
    // Stops reporting; install() may follow.
    virtual void remove() = 0;
    // The key reported as fn from now on (fn itself until set). An installed source that must
    // open other inputs for the key does so at once.
    virtual void setTriggerKey(TriggerKey key) = 0;
    // Whether the key of the last trigger press this source reported is still down at this
    // moment, asked of the input that reported it (the device, the X server) about that very key
    // rather than taken from the reports seen, so a release that was never reported can be found
    // out. None when the source cannot tell (not installed, no press reported, or no such query
    // exists for its input).
    virtual std::optional<bool> triggerKeyDown() { return std::nullopt; }
    // Whether the trigger key has to be kept from the focused application (it acts when pressed
    // alone) and another program already holds it, so it still reaches that program.
    virtual bool triggerKeyTaken() const { return false; }
};

}  // namespace tandro
