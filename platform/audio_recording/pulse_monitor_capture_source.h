#pragma once

#include "platform/audio_recording/audio_capture_source.h"
#include "platform/audio_recording/capture_sink_slot.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tandro {

// What the computer plays: the monitor of the sound server's default output
// (PulseAudio, or PipeWire's PulseAudio service), as one mono float stream at
// 48 kHz; the server converts from the output's own format.
//
// The source follows the default output: when the user switches it (or it
// goes away and another takes its place) during a recording, capture moves
// to the new output's monitor; while there is none, `interruption` says so.
// `start` returns at once and never throws for
// the server: connecting runs on the server connection's own thread, and a
// server that cannot be reached, an output without a monitor, or a server
// that goes away is told to the failure handler. Sinks and the failure handler
// run on that thread and must not call `stop`.
class PulseMonitorCaptureSource : public AudioCaptureSource {
public:
    static constexpr double kSampleRate = 48000.0;
    static constexpr const char* kOutputGoneReason =
        "The computer's sound is not recorded for now: its output went away.";

    PulseMonitorCaptureSource();
    ~PulseMonitorCaptureSource() override;
    PulseMonitorCaptureSource(const PulseMonitorCaptureSource&) = delete;
    PulseMonitorCaptureSource& operator=(const PulseMonitorCaptureSource&) = delete;

    double sampleRate() const override { return kSampleRate; }
    void start() override;
    void stop() override;
    bool isRunning() const override { return running_; }
    void setSink(const void* owner, Sink sink) override { slot_.set(owner, std::move(sink)); }
    void clearSink(const void* owner) override { slot_.clear(owner); }
    void setFailureHandler(FailureHandler handler) override { slot_.setFailureHandler(std::move(handler)); }

    // While the output being recorded has gone and no other has taken its place: why.
    std::string interruption() const override;
    // The monitor being captured now; empty while there is none.
    std::string currentMonitor() const;

    // The monitor that a capture would start from now, or nothing when no
    // sound server answers within `timeout` or its default output has none.
    static std::optional<std::string> findDefaultMonitor(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    struct Connection;

private:
    void closeConnection();

    std::atomic<bool> running_{false};
    // The monitor went away with its output and no other has taken its place (set by the connection).
    std::atomic<bool> outputGone_{false};
    std::unique_ptr<Connection> connection_;
    CaptureSinkSlot slot_;
};

}  // namespace tandro
