#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct pa_context;

namespace tandro {

// What the sound server (PulseAudio, or PipeWire's PulseAudio service) says of
// the input that a recording from the default input reaches: the source named
// by PULSE_SOURCE when that is set, else the server's default source. Where no
// microphone exists, the server's default source is the monitor of an output
// (what that output plays), which is no microphone.
struct PulseDefaultInput {
    std::string name;         // the source's name, as the server (or PULSE_SOURCE) gives it
    bool exists = false;      // the server has a source of that name
    std::string description;  // its name for people (empty when it does not exist)
    // When it is an output's monitor: that output's name for people, and whether it is the
    // server's default output (whose monitor is recorded as the other side of calls).
    bool isMonitor = false;
    std::string monitoredOutput;
    bool monitorsDefaultOutput = false;

    // The input's name for people: its description, else its name.
    std::string displayName() const { return description.empty() ? name : description; }
    // Whether a recording from the default input reaches a microphone: an input that exists and is
    // not what the default output plays (that is recorded as the other side of calls).
    bool isMicrophone() const { return exists && !(isMonitor && monitorsDefaultOutput); }
    // Why a recording beside the default output's monitor records no microphone from it, in words
    // for the user; empty when it is a microphone.
    std::string whyNoMicrophone() const;

    bool operator==(const PulseDefaultInput&) const = default;

    // Asks the sound server; nothing when none answers within `timeout`.
    static std::optional<PulseDefaultInput> find(std::chrono::milliseconds timeout = std::chrono::seconds(3));

    // Asks on `context`, a ready connection, and hands the answer to `answered` on the connection's
    // thread (nothing when the server could not tell), once, unless the connection goes away
    // first. The question lives as long as the answer holds it: keep it until the answer has come
    // or the connection is closed.
    using Answer = std::function<void(const std::optional<PulseDefaultInput>&)>;
    static std::shared_ptr<void> ask(pa_context* context, Answer answered);
};

}  // namespace tandro
