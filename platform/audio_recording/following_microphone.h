#pragma once

#include "platform/audio_recording/audio_capture_source.h"
#include "platform/audio_recording/capture_sink_slot.h"
#include "platform/audio_recording/default_input_watcher.h"

#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tandro {

// The microphone of a meeting that records the default output's monitor as the other side: what
// the sound server gives as the default input, and never that monitor.
//
// While the server can be followed (see DefaultInputWatcher), the microphone is stopped as soon as
// the default input is no microphone any more (its source went away, and the server moved the
// recording to the output's monitor), and what it had not delivered by then is left out; a
// microphone that cannot be opened, or ends on its own, is waited for likewise. Meanwhile silence
// stands in for it, delivered in real time (see SilentCaptureSource) on from where its audio
// ended, so the other side goes on into the recording as it comes, and `interruption` says why in
// one line. When the server gives a microphone again (the source is back, the default
// input changed, one was plugged in after Record), it is started and recorded from then on, at its
// capture times; the line goes with its first piece. A new attempt is made only when what the
// server gives has changed since the last one, never at every change of the server.
// Where no sound server can be followed, a failure of the microphone goes to the failure handler
// as it comes, as from the microphone itself.
class FollowingMicrophone : public AudioCaptureSource {
public:
    // Silence follows on from the microphone's last piece when that ended less than this long
    // before (its audio is that much behind real time); after a longer break it starts afresh.
    static constexpr double kMostSilenceBehind = 1.0;

    // `standIn` delivers the silence (a SilentCaptureSource at the microphone's rate when empty).
    FollowingMicrophone(std::shared_ptr<AudioCaptureSource> microphone, std::unique_ptr<DefaultInputWatcher> watcher,
                        std::shared_ptr<AudioCaptureSource> standIn = {});
    ~FollowingMicrophone() override;
    FollowingMicrophone(const FollowingMicrophone&) = delete;
    FollowingMicrophone& operator=(const FollowingMicrophone&) = delete;

    double sampleRate() const override { return microphone_->sampleRate(); }
    // Starts the microphone and the watching; never throws for the microphone.
    void start() override;
    void stop() override;
    bool isRunning() const override;
    double inputLatency() const override { return microphone_->inputLatency(); }
    void setSink(const void* owner, Sink sink) override { slot_.set(owner, std::move(sink)); }
    void clearSink(const void* owner) override { slot_.clear(owner); }
    void setFailureHandler(FailureHandler handler) override { slot_.setFailureHandler(std::move(handler)); }

    // Why no microphone is recorded now; empty while one is (or until it is known that it is not).
    std::string interruption() const override;

private:
    void take(const float* samples, std::size_t count, double capturedAt);
    void takeSilence(const float* samples, std::size_t count, double capturedAt);
    void microphoneFailed(const std::string& reason);
    void serverSays(const std::optional<PulseDefaultInput>& input);
    // With controlLock_ held: starts a run of the microphone.
    void startMicrophone();

    std::shared_ptr<AudioCaptureSource> microphone_;
    std::unique_ptr<DefaultInputWatcher> watcher_;
    std::shared_ptr<AudioCaptureSource> standIn_;  // runs from start to stop
    // Held while the microphone is started or stopped, so the watcher's thread and the owner's
    // take turns; never while a sink is called.
    std::mutex controlLock_;
    // Held by a delivery from its judgement to its end, so the microphone's and the silence's
    // pieces reach the sink in the order of their times.
    std::mutex deliveryLock_;
    // Guards everything below but the slot.
    mutable std::mutex lock_;
    enum class Following { unknown, yes, no };
    Following following_ = Following::unknown;
    bool started_ = false;
    bool failed_ = false;     // the failure handler was told
    // A run of the microphone was started and has not ended: its pieces are delivered, the
    // silence's are not.
    bool capturing_ = false;
    bool delivered_ = false;  // the current run has delivered a piece
    std::string interruption_;
    // A failure seen before it was known whether the server can be followed.
    std::optional<std::string> heldFailure_;
    // What the server said when the microphone was last started or given up; unknown until then.
    std::optional<PulseDefaultInput> tried_;
    std::optional<PulseDefaultInput> lastSaid_;
    std::string microphoneName_;  // the last microphone the server gave, for people
    // The capture time at which the audio delivered so far ends; the first pieces of a microphone
    // that follows the silence have what lies before it left out, so no moment is delivered twice.
    double deliveredUntil_ = -std::numeric_limits<double>::infinity();
    CaptureSinkSlot slot_;
};

}  // namespace tandro
