#pragma once

#include <pulse/context.h>
#include <pulse/mainloop-api.h>
#include <pulse/subscribe.h>

namespace tandro {

// The steps every connection of ours to the sound server takes with its libpulse context; each is
// called on the loop's thread or with the loop's lock held.

// A context named "Tandro" on `api` that tells `onState` its state changes, connecting to the
// running server (never starting one). Null when it could not be made; `connecting` says whether
// the connection was begun.
pa_context* connectToSoundServer(pa_mainloop_api* api, pa_context_notify_cb_t onState, void* data, bool& connecting);

// Asks the server for the events of `mask`, told to `onEvent`.
void subscribeToSoundServer(pa_context* context, pa_subscription_mask_t mask, pa_context_subscribe_cb_t onEvent,
                            void* data);

// Ends `context`: no callback of it is called any more; it is disconnected, released and set to null.
void closeSoundServerContext(pa_context*& context);

}  // namespace tandro
