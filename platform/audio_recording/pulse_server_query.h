#pragma once

#include <pulse/context.h>

#include <chrono>

namespace tandro {

// One question to the sound server on a main loop of its own: connects (never
// starting a server), hands each change of the connection's state to
// `onState` with `data`, and runs the loop until `done` turns true or
// `timeout` passes; then disconnects. `onState` asks its question once the
// connection is ready and sets `done` when answered or failed. Answers false
// when no connection could be begun.
bool queryPulseServer(std::chrono::milliseconds timeout, pa_context_notify_cb_t onState, void* data,
                      const bool& done);

}  // namespace tandro
