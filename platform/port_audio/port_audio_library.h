#pragma once

#include <functional>
#include <string>

namespace tandro {

// Set-up and tear-down of PortAudio for the whole process. Starting PortAudio
// probes every sound system it was built with: ALSA's devices (and through
// them the PulseAudio and JACK plugins) and JACK itself. Without a sound
// server each probe writes error lines to standard error, dozens per start,
// which a user starting the program from a terminal takes for a failure.
// Before PortAudio first starts, this sends ALSA's and JACK's messages to the
// message log set by the application (dropped while none is set) and tells
// JACK not to start a server of its own for a probe.
class PortAudioLibrary {
public:
    PortAudioLibrary() = delete;

    // Where the sound libraries' messages go. `wanted` is asked before a
    // message is formatted and `write` is given those that are; both may be
    // called on any thread.
    struct MessageLog {
        std::function<bool()> wanted;
        std::function<void(const std::string& message)> write;
    };
    // Replaces the message log; an empty one drops every message.
    static void setMessageLog(MessageLog log);

    // Pa_Initialize with the quiet probing above; the PortAudio error code.
    // Every successful call is paired with `terminate`.
    static int initialize();
    static void terminate();

    // Routes ALSA's and JACK's messages to the message log; done once, by the
    // first `initialize`. An existing JACK_NO_START_SERVER is kept.
    static void quietProbing();
};

}  // namespace tandro
