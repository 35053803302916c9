#pragma once

#include "platform/audio_recording/pulse_default_input.h"

#include <functional>
#include <optional>

namespace tandro {

// Follows what the sound server gives as the default input while a recording runs, and tells its
// owner whenever the server's inputs, outputs or defaults change.
class DefaultInputWatcher {
public:
    // Called on the watcher's own thread with what the server says of the default input now;
    // nothing when no server can be reached (or it went away), after which nothing more is told.
    using Handler = std::function<void(const std::optional<PulseDefaultInput>& input)>;

    virtual ~DefaultInputWatcher() = default;
    // Begins watching and returns at once; the handler hears the first answer soon after.
    virtual void start(Handler handler) = 0;
    // Ends watching; waits for a handler call in progress, none follows.
    virtual void stop() = 0;
};

}  // namespace tandro
