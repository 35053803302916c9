#include "platform/audio_recording/pulse_default_input_watcher.h"

#include "platform/audio_recording/mainloop_lock_held.h"
#include "platform/audio_recording/pulse_context.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <memory>
#include <optional>
#include <utility>

namespace tandro {

// One run of watching. Every field is used on the connection's thread, or with its lock held.
struct PulseDefaultInputWatcher::Connection {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* connectLimit = nullptr;
    Handler handler;
    bool stopping = false;
    bool answered = false;  // the server has answered once
    bool toldNone = false;  // the handler heard that there is no server: the run is over
    bool asking = false;    // a question is out
    bool askAgain = false;  // a change came while it was out
    std::shared_ptr<void> question;  // the last question asked, kept until the next or the close

    void tellNone() {
        if (stopping || toldNone) return;
        toldNone = true;
        handler(std::nullopt);
    }

    void changed() {
        if (asking) {
            askAgain = true;
            return;
        }
        asking = true;
        question = PulseDefaultInput::ask(context,
                                          [this](const std::optional<PulseDefaultInput>& input) { onAnswer(input); });
    }

    void onAnswer(const std::optional<PulseDefaultInput>& input) {
        const MainloopLockHeld held(this);  // the library calls back with the lock held
        asking = false;
        if (stopping || toldNone) return;
        if (std::exchange(askAgain, false)) {
            changed();
            return;
        }
        // A server that cannot say what its default input is cannot be followed.
        if (!input) {
            tellNone();
            return;
        }
        answered = true;
        handler(input);
    }

    static void onContextState(pa_context* context, void* data) {
        auto* self = static_cast<Connection*>(data);
        const MainloopLockHeld held(self);  // the library calls back with the lock held
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                                  PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK);
            subscribeToSoundServer(context, mask, &Connection::onServerEvent, self);
            self->changed();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->tellNone();
            break;
        default:
            break;
        }
    }

    static void onServerEvent(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* data) {
        auto* self = static_cast<Connection*>(data);
        const MainloopLockHeld held(self);  // the library calls back with the lock held
        if (!self->stopping && !self->toldNone) self->changed();
    }

    static void onConnectLimit(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        auto* self = static_cast<Connection*>(data);
        const MainloopLockHeld held(self);  // the library calls back with the lock held
        if (!self->answered) self->tellNone();
    }
};

PulseDefaultInputWatcher::PulseDefaultInputWatcher(std::chrono::milliseconds connectLimit)
    : connectLimit_(connectLimit) {}

PulseDefaultInputWatcher::~PulseDefaultInputWatcher() {
    stop();
}

void PulseDefaultInputWatcher::start(Handler handler) {
    stop();
    auto connection = std::make_unique<Connection>();
    Connection* c = connection.get();
    c->handler = std::move(handler);
    c->loop = pa_threaded_mainloop_new();
    if (!c->loop) {
        c->tellNone();
        return;
    }
    connection_ = std::move(connection);
    bool connecting = false;
    {
        const MainloopLockHeld held(c);  // the loop's thread is not running yet
        c->context = connectToSoundServer(pa_threaded_mainloop_get_api(c->loop), &Connection::onContextState, c,
                                          connecting);
        if (connecting) {
            const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(connectLimit_).count();
            c->connectLimit =
                pa_context_rttime_new(c->context, pa_rtclock_now() + pa_usec_t(limit), &Connection::onConnectLimit, c);
        }
    }
    if (!connecting || pa_threaded_mainloop_start(c->loop) < 0) c->tellNone();
}

void PulseDefaultInputWatcher::stop() {
    if (!connection_) return;
    Connection* c = connection_.get();
    pa_threaded_mainloop_lock(c->loop);
    {
        const MainloopLockHeld held(c);
        c->stopping = true;
        if (c->connectLimit) {
            pa_threaded_mainloop_get_api(c->loop)->time_free(c->connectLimit);
            c->connectLimit = nullptr;
        }
        closeSoundServerContext(c->context);
        // Disconnected: the library calls nothing more that would find the question.
        c->question.reset();
    }
    pa_threaded_mainloop_unlock(c->loop);
    pa_threaded_mainloop_stop(c->loop);
    pa_threaded_mainloop_free(c->loop);
    connection_.reset();
}

}  // namespace tandro
