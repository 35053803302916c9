/*
 * Asks one question on a private PulseAudio main loop driven by the calling thread. The loop ends
 * on the answer, the deadline or a loop error; all three return true, so the caller learns the
 * outcome from its own `data`.
 */
#include "platform/audio_recording/pulse_server_query.h"

#include "platform/audio_recording/pulse_context.h"

#include <pulse/mainloop.h>

namespace tandro {

bool queryPulseServer(std::chrono::milliseconds timeout, pa_context_notify_cb_t onState, void* data,
                      const bool& done) {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return false;
    bool connecting = false;
    pa_context* context = connectToSoundServer(pa_mainloop_get_api(loop), onState, data, connecting);
    if (!connecting) {
        closeSoundServerContext(context);
        pa_mainloop_free(loop);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // The poll waits at most the time left, so a silent server cannot hold it past the
        // deadline.
        if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 || pa_mainloop_poll(loop) < 0 ||
            pa_mainloop_dispatch(loop) < 0) {
            break;
        }
    }
    closeSoundServerContext(context);
    pa_mainloop_free(loop);
    return true;
}

}  // namespace tandro
