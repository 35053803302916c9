/*
 * Finds the source a default recording reaches through a chain of asynchronous libpulse queries:
 * server info, then the source by name, then, for a monitor, the sink behind it. A Probe travels
 * along as the callbacks' user data, so it has to outlive them, and finish() closes the chain.
 * find() starts it once its own connection is ready, while ask() starts it at once on the caller's
 * context.
 */
#include "platform/audio_recording/pulse_default_input.h"

#include "platform/audio_recording/microphone_failure_text.h"
#include "platform/audio_recording/pulse_server_query.h"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

namespace tandro {

namespace {

// The questions asked of the server, one after another, on one connection. `finished` is called
// once, when they are answered or cannot be.
struct Probe {
    PulseDefaultInput input;
    std::string defaultSink;
    bool done = false;
    // Stays false when the connection or a request fails; a server without a matching source still
    // counts as an answer, with `input.exists` false.
    bool answered = false;
    std::function<void(Probe&)> finished;

    // The first call decides: a connection that ends after the answer cannot turn it into a
    // failure.
    void finish(bool withAnswer) {
        if (done) return;
        answered = withAnswer;
        done = true;
        // Called from a moved-out copy: the call may let go of this probe.
        if (const auto call = std::move(finished)) call(*this);
    }

    static void onState(pa_context* context, void* data) {
        auto* probe = static_cast<Probe*>(data);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) probe->finish(false);
        if (state != PA_CONTEXT_READY) return;
        probe->begin(context);
    }

    void begin(pa_context* context) { ask(pa_context_get_server_info(context, &Probe::onServer, this)); }

    void ask(pa_operation* operation) {
        // Releasing our reference does not cancel the request. A null operation will bring no
        // callback, so the chain has to end here.
        if (operation) {
            pa_operation_unref(operation);
        } else {
            finish(false);
        }
    }

    static void onServer(pa_context* context, const pa_server_info* info, void* data) {
        auto* probe = static_cast<Probe*>(data);
        if (!info) {
            probe->finish(false);
            return;
        }
        if (info->default_sink_name) probe->defaultSink = info->default_sink_name;
        // The client library records from PULSE_SOURCE when it is set, as the sound system's
        // plugin does for the default input.
        const char* chosen = std::getenv("PULSE_SOURCE");
        if (chosen && *chosen) {
            probe->input.name = chosen;
        } else if (info->default_source_name) {
            probe->input.name = info->default_source_name;
        }
        if (probe->input.name.empty()) {
            probe->finish(true);  // no source at all
            return;
        }
        probe->ask(pa_context_get_source_info_by_name(context, probe->input.name.c_str(), &Probe::onSource, probe));
    }

    static void onSource(pa_context* context, const pa_source_info* info, int last, void* data) {
        auto* probe = static_cast<Probe*>(data);
        if (last < 0) {  // no source of that name
            probe->finish(true);
            return;
        }
        if (last > 0 || !info) {
            // The library calls once with `last` 0 for the source, then again with `last` above 0.
            // For a monitor the first call already asked for its sink, so this end mark leaves
            // finishing to onSink.
            if (!probe->input.isMonitor) probe->finish(true);
            return;
        }
        probe->input.exists = true;
        if (info->description) probe->input.description = info->description;
        if (info->monitor_of_sink == PA_INVALID_INDEX) return;
        probe->input.isMonitor = true;
        probe->ask(pa_context_get_sink_info_by_index(context, info->monitor_of_sink, &Probe::onSink, probe));
    }

    static void onSink(pa_context*, const pa_sink_info* info, int last, void* data) {
        auto* probe = static_cast<Probe*>(data);
        if (last == 0 && info) {
            if (info->description) probe->input.monitoredOutput = info->description;
            if (info->name) {
                if (probe->input.monitoredOutput.empty()) probe->input.monitoredOutput = info->name;
                // With default sink "a", a monitor of "b" leaves this false, and isMicrophone()
                // accepts the input.
                probe->input.monitorsDefaultOutput = probe->defaultSink == info->name;
            }
            return;
        }
        // Reached at the end mark and on an error alike: a sink that vanished leaves
        // `monitoredOutput` empty, yet the source was still answered for.
        probe->finish(true);
    }
};

}  // namespace

std::string PulseDefaultInput::whyNoMicrophone() const {
    if (isMicrophone()) return {};
    if (!exists) return MicrophoneFailureText::openFailure(name, MicrophoneFailureText::Cause::noSuchInput);
    return MicrophoneFailureText::noMicrophone(monitoredOutput);
}

std::shared_ptr<void> PulseDefaultInput::ask(pa_context* context, Answer answered) {
    // The library holds only its address; the caller holds the probe itself.
    auto probe = std::make_shared<Probe>();
    probe->finished = [answered = std::move(answered)](Probe& done) {
        answered(done.answered ? std::optional<PulseDefaultInput>(done.input) : std::nullopt);
    };
    // If the first request cannot be made, `answered` runs before this returns.
    probe->begin(context);
    return probe;
}

std::optional<PulseDefaultInput> PulseDefaultInput::find(std::chrono::milliseconds timeout) {
    Probe probe;
    // `finished` is empty here, so finish() just sets the flags. A failed connection sets `done`
    // too, hence the separate test of `answered`.
    if (!queryPulseServer(timeout, &Probe::onState, &probe, probe.done) || !probe.answered) return std::nullopt;
    return probe.input;
}

}  // namespace tandro
