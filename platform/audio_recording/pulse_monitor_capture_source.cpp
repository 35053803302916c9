#include "platform/audio_recording/pulse_monitor_capture_source.h"

#include "platform/audio_recording/capture_clock.h"
#include "platform/audio_recording/mainloop_lock_held.h"
#include "platform/audio_recording/pulse_context.h"
#include "platform/audio_recording/pulse_server_query.h"
#include "platform/audio_recording/steady_seconds.h"
#include "platform/console/console_log.h"

#include <pulse/pulseaudio.h>

#include <mutex>
#include <optional>
#include <vector>

namespace tandro {

namespace {

constexpr std::uint32_t kFragmentFrames = 480;  // 10 ms

pa_sample_spec monitorFormat() {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<std::uint32_t>(PulseMonitorCaptureSource::kSampleRate);
    spec.channels = 1;
    return spec;
}

}  // namespace

// The server connection of one run. Every field is used on the connection's
// thread, or with its lock held.
struct PulseMonitorCaptureSource::Connection {
    PulseMonitorCaptureSource* owner = nullptr;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::string monitor;      // the source `stream` records from
    bool everConnected = false;
    bool reported = false;    // the failure handler was told
    bool stopping = false;
    mutable std::mutex monitorLock;  // guards `monitor` for readers on other threads
    std::vector<float> silence;
    // Capture times of the current stream's samples, from when each fragment is in hand (timed
    // afresh for each monitor recorded from, and after a break in the stream; holes count as samples).
    std::optional<CaptureClock> stamps;

    void fail(const std::string& reason) {
        if (stopping || reported) return;
        reported = true;
        owner->running_ = false;
        owner->slot_.reportFailure(reason);
    }

    void setMonitor(std::string name) {
        std::lock_guard lock(monitorLock);
        if (!name.empty()) owner->outputGone_ = false;
        monitor = std::move(name);
    }

    void setOutputGone() { owner->outputGone_ = true; }

    void dropStream() {
        if (!stream) return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_overflow_callback(stream, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
        setMonitor({});
    }

    // Asks which output is the default, then records from its monitor.
    void followDefault() {
        if (stopping) return;
        pa_operation* asked = pa_context_get_server_info(context, &Connection::onServerInfo, this);
        if (asked) pa_operation_unref(asked);
    }

    void record(const std::string& source) {
        dropStream();
        const pa_sample_spec spec = monitorFormat();
        stream = pa_stream_new(context, "Computer sound for the meeting recording", &spec, nullptr);
        if (!stream) {
            fail("The computer's sound cannot be recorded: the sound server refused a recording stream.");
            return;
        }
        pa_stream_set_state_callback(stream, &Connection::onStreamState, this);
        pa_stream_set_read_callback(stream, &Connection::onRead, this);
        pa_stream_set_overflow_callback(stream, &Connection::onBreak, this);
        pa_stream_set_suspended_callback(stream, &Connection::onBreak, this);
        pa_buffer_attr buffering{};
        buffering.maxlength = static_cast<std::uint32_t>(-1);
        buffering.tlength = static_cast<std::uint32_t>(-1);
        buffering.prebuf = static_cast<std::uint32_t>(-1);
        buffering.minreq = static_cast<std::uint32_t>(-1);
        buffering.fragsize = kFragmentFrames * sizeof(float);
        // Never moved by the server: a monitor that goes away would otherwise
        // be replaced by the default input, the microphone a second time.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream, source.c_str(), &buffering, flags) < 0) {
            dropStream();
            fail("The computer's sound cannot be recorded: " + std::string(pa_strerror(pa_context_errno(context))) + ".");
            return;
        }
        setMonitor(source);
        stamps.emplace(PulseMonitorCaptureSource::kSampleRate);
        everConnected = true;
        if (reported && !stopping) {
            // There was no output to record at the start; now there is, and capture
            // goes on as if it had been there (a later failure is told again).
            reported = false;
            owner->running_ = true;
        }
    }

    static void onContextState(pa_context* context, void* data) {
        auto* self = static_cast<Connection*>(data);
        const MainloopLockHeld held(self);  // the library calls back with the lock held
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK);
            subscribeToSoundServer(context, mask, &Connection::onServerEvent, self);
            self->followDefault();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->fail(self->everConnected
                           ? "The computer's sound is no longer recorded: the sound server went away."
                           : "The computer's sound cannot be recorded: no sound server is running.");
            break;
        default:
            break;
        }
    }

    static void onServerEvent(pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* data) {
        auto* self = static_cast<Connection*>(data);
        const MainloopLockHeld held(self);  // the library calls back with the lock held
        const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        // A new default output, or outputs coming and going (the default may be among them).
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER || type != PA_SUBSCRIPTION_EVENT_CHANGE) self->followDefault();
    }

    static void onServerInfo(pa_context* context, const pa_server_info* info, void* data) {
        auto* self = static_cast<Connection*>(data);
        const MainloopLockHeld held(self);  // the library calls back with the lock held
        if (self->stopping) return;
        if (!info || !info->default_sink_name || !*info->default_sink_name) {
            self->noMonitor();
            return;
        }
        pa_operation* asked = pa_context_get_sink_info_by_name(context, info->default_sink_name, &Connection::onSinkInfo, self);
        if (asked) pa_operation_unref(asked);
    }

    static void onSinkInfo(pa_context*, const pa_sink_info* info, int last, void* data) {
        auto* self = static_cast<Connection*>(data);
        const MainloopLockHeld held(self);  // the library calls back with the lock held
        if (self->stopping) return;
        if (last < 0) {  // the default output vanished meanwhile; a server event follows
            self->noMonitor();
            return;
        }
        if (last > 0 || !info) return;
        if (!info->monitor_source_name || !*info->monitor_source_name) {
            self->noMonitor();
            return;
        }
        const std::string source = info->monitor_source_name;
        if (self->stream && source == self->monitor) return;  // already there
        if (!self->monitor.empty()) consoleLog("Recording", "The computer's sound now comes from " + source);
        self->record(source);
    }

    // No output monitor right now: a failure at the start; during a recording
    // the next default output is waited for.
    void noMonitor() {
        if (!everConnected) fail("The computer's sound cannot be recorded: the sound server offers no output to record.");
    }

    static void onStreamState(pa_stream* stream, void* data) {
        auto* self = static_cast<Connection*>(data);
        const MainloopLockHeld held(self);  // the library calls back with the lock held
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
        // Its output went away: on to whatever is the default now.
        self->dropStream();
        if (!self->stopping) self->setOutputGone();
        self->followDefault();
    }

    // The server dropped audio it could not hand over, or the monitor was suspended (or is
    // back): what comes next does not follow on from what came before, and is timed afresh.
    static void onBreak(pa_stream*, void* data) {
        auto* self = static_cast<Connection*>(data);
        const MainloopLockHeld held(self);  // the library calls back with the lock held
        self->stamps.reset();
    }

    static void onRead(pa_stream* stream, std::size_t, void* data) {
        auto* self = static_cast<Connection*>(data);
        const MainloopLockHeld held(self);  // the library calls back with the lock held
        const void* bytes = nullptr;
        std::size_t size = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) return;
            const std::size_t count = size / sizeof(float);
            // Timed as it is taken: the least lateness of the fragments anchors the
            // stream (the monitor's own delay, a few milliseconds, is left in).
            if (!self->stamps) self->stamps.emplace(PulseMonitorCaptureSource::kSampleRate);
            const std::int64_t first = self->stamps->end();
            self->stamps->arrived(std::int64_t(count), steadySeconds());
            const double capturedAt = self->stamps->timeOf(first);
            if (bytes) {
                self->owner->slot_.deliver(static_cast<const float*>(bytes), count, capturedAt);
            } else {
                // A hole: audio the server does not have; silence keeps the time.
                self->silence.assign(count, 0.0f);
                self->owner->slot_.deliver(self->silence.data(), count, capturedAt);
            }
            pa_stream_drop(stream);
        }
    }
};

PulseMonitorCaptureSource::PulseMonitorCaptureSource() = default;

PulseMonitorCaptureSource::~PulseMonitorCaptureSource() {
    stop();
}

void PulseMonitorCaptureSource::start() {
    if (running_) return;
    closeConnection();  // of a run that ended on its own
    auto connection = std::make_unique<Connection>();
    connection->owner = this;
    connection->loop = pa_threaded_mainloop_new();
    if (!connection->loop) {
        connection->fail("The computer's sound cannot be recorded: the sound server connection could not be made.");
        return;
    }
    outputGone_ = false;
    running_ = true;
    Connection* c = connection.get();
    connection_ = std::move(connection);
    bool connecting = false;
    pa_threaded_mainloop_lock(c->loop);
    {
        const MainloopLockHeld held(c);
        c->context = connectToSoundServer(pa_threaded_mainloop_get_api(c->loop), &Connection::onContextState, c,
                                          connecting);
    }
    pa_threaded_mainloop_unlock(c->loop);
    if (!c->context) {
        c->fail("The computer's sound cannot be recorded: the sound server connection could not be made.");
        return;
    }
    if (!connecting) {
        c->fail("The computer's sound cannot be recorded: no sound server is running.");
        return;
    }
    if (pa_threaded_mainloop_start(c->loop) < 0) {
        c->fail("The computer's sound cannot be recorded: the sound server connection could not be made.");
    }
}

void PulseMonitorCaptureSource::stop() {
    running_ = false;
    slot_.clearAll();
    closeConnection();
}

void PulseMonitorCaptureSource::closeConnection() {
    if (!connection_) return;
    Connection* c = connection_.get();
    pa_threaded_mainloop_lock(c->loop);
    {
        const MainloopLockHeld held(c);
        c->stopping = true;
        // Until the lock was taken here the connection's thread may have begun recording an
        // output that just appeared, and marked the source running again; from now on it does
        // nothing more, so the run is over whatever it did.
        running_ = false;
        c->dropStream();
        closeSoundServerContext(c->context);
    }
    pa_threaded_mainloop_unlock(c->loop);
    pa_threaded_mainloop_stop(c->loop);
    pa_threaded_mainloop_free(c->loop);
    connection_.reset();
}

std::string PulseMonitorCaptureSource::interruption() const {
    // Read from the microphone's thread too, while a start or stop may be replacing the connection.
    return running_ && outputGone_ ? kOutputGoneReason : std::string();
}

std::string PulseMonitorCaptureSource::currentMonitor() const {
    if (!connection_) return {};
    std::lock_guard lock(connection_->monitorLock);
    return connection_->monitor;
}

std::optional<std::string> PulseMonitorCaptureSource::findDefaultMonitor(std::chrono::milliseconds timeout) {
    struct Probe {
        bool done = false;
        std::optional<std::string> monitor;
    } probe;
    const bool reached = queryPulseServer(
        timeout,
        [](pa_context* c, void* data) {
            auto* p = static_cast<Probe*>(data);
            const pa_context_state_t state = pa_context_get_state(c);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) p->done = true;
            if (state != PA_CONTEXT_READY) return;
            auto onServer = [](pa_context* c2, const pa_server_info* info, void* data2) {
                auto* p2 = static_cast<Probe*>(data2);
                if (!info || !info->default_sink_name || !*info->default_sink_name) {
                    p2->done = true;
                    return;
                }
                auto onSink = [](pa_context*, const pa_sink_info* sink, int last, void* data3) {
                    auto* p3 = static_cast<Probe*>(data3);
                    if (last == 0 && sink && sink->monitor_source_name && *sink->monitor_source_name) {
                        p3->monitor = sink->monitor_source_name;
                    }
                    if (last != 0) p3->done = true;
                };
                if (pa_operation* asked = pa_context_get_sink_info_by_name(c2, info->default_sink_name, onSink, p2)) {
                    pa_operation_unref(asked);
                } else {
                    p2->done = true;
                }
            };
            if (pa_operation* asked = pa_context_get_server_info(c, onServer, p)) {
                pa_operation_unref(asked);
            } else {
                p->done = true;
            }
        },
        &probe, probe.done);
    return reached && probe.done ? probe.monitor : std::nullopt;
}

}  // namespace tandro
