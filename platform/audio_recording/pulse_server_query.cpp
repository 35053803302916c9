#include "platform/audio_recording/pulse_server_query.h"

#include <pulse/mainloop.h>

namespace tandro {

bool queryPulseServer(std::chrono::milliseconds timeout, pa_context_notify_cb_t onState, void* data,
                      const bool& done) {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Tandro");
    if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        if (context) pa_context_unref(context);
        pa_mainloop_free(loop);
        return false;
    }
    pa_context_set_state_callback(context, onState, data);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
            pa_mainloop_dispatch(loop) < 0) {
            break;
        }
    }
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return true;
}

}  // namespace tandro
