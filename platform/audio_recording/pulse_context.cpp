/*
 * Opens, subscribes and closes a libpulse context on a loop the caller owns; the outcome of
 * connecting arrives later through the state callback.
 */
#include "platform/audio_recording/pulse_context.h"

#include <pulse/operation.h>

namespace tandro {

pa_context* connectToSoundServer(pa_mainloop_api* api, pa_context_notify_cb_t onState, void* data, bool& connecting) {
    connecting = false;
    pa_context* context = pa_context_new(api, "Tandro");
    if (!context) return nullptr;
    // Set before connecting, so no state change of the attempt is missed.
    pa_context_set_state_callback(context, onState, data);
    connecting = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    // Returned even when connecting failed, so the caller still has to close it.
    return context;
}

void subscribeToSoundServer(pa_context* context, pa_subscription_mask_t mask, pa_context_subscribe_cb_t onEvent,
                            void* data) {
    pa_context_set_subscribe_callback(context, onEvent, data);
    if (pa_operation* subscribed = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(subscribed);
}

void closeSoundServerContext(pa_context*& context) {
    if (!context) return;
    // Cleared first, because disconnecting would itself report PA_CONTEXT_TERMINATED to the
    // callback.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

}  // namespace tandro
