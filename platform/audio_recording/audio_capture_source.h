#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

namespace tandro {

// The microphone could not be opened or started (no input device, device busy,
// access denied). The message says why, in words a user can act on.
class AudioCaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A live source of mono float samples in [-1, 1] at `sampleRate()`.
//
// The source is opened once for a recording and keeps running while the
// recording rotates its files; at any moment at most one consumer (a sink)
// receives the samples, and samples that arrive while no sink is set are
// dropped (that is what pausing means). Sinks are called on the source's own
// thread, one call at a time; `setSink` and `clearSink` wait for a delivery in
// progress, so after they return the previous sink is never called again.
// Each piece comes with the time its first sample was captured: seconds on the
// steady clock (the source's own, when it was given one), from the device's or
// sound server's timing, not from when the piece reached the sink.
class AudioCaptureSource {
public:
    using Sink = std::function<void(const float* samples, std::size_t count, double capturedAt)>;
    using FailureHandler = std::function<void(const std::string& reason)>;

    virtual ~AudioCaptureSource() = default;

    virtual double sampleRate() const = 0;

    // Starts capturing. Throws AudioCaptureError when the input cannot be used.
    // Does nothing when already running.
    virtual void start() = 0;
    // Stops capturing and releases the input; no sink is called afterwards.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Seconds by which a delivery lags the sound at the input: what the sound
    // system still holds when a sample arrives (0 when not known). Audio taken
    // before a given moment has all arrived this long after it.
    virtual double inputLatency() const { return 0.0; }

    // Makes `sink`, identified by `owner`, the receiver of the samples.
    virtual void setSink(const void* owner, Sink sink) = 0;
    // Removes the sink of `owner`; a sink set by another owner stays.
    virtual void clearSink(const void* owner) = 0;

    // Called on the source's thread, once, when capture ends on its own while
    // running (device unplugged, sound server gone); `reason` is for the user.
    // Never called for `stop`.
    virtual void setFailureHandler(FailureHandler handler) = 0;

    // A source that mixes in what the computer plays: why that is not being
    // recorded now, in words for the user; empty while it is, and for a
    // source without it.
    virtual std::string systemAudioFailure() const { return {}; }
    // A source that records a microphone beside something else: why the microphone is not in the
    // recording (it could not be used), in words for the user; empty while it is.
    virtual std::string microphoneFailure() const { return {}; }
    // While running: why the source delivers nothing for now (what it records
    // from went away and it waits for another); empty while it delivers.
    virtual std::string interruption() const { return {}; }
};

}  // namespace tandro
