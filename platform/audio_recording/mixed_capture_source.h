#pragma once

#include "platform/audio_recording/audio_capture_source.h"
#include "platform/audio_recording/audio_mixer.h"
#include "platform/audio_recording/capture_sink_slot.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tandro {

// The microphone with what the computer plays mixed in: one capture source
// for a meeting that records both sides of a call.
//
// The microphone sets the pace and the rate; each of its pieces is mixed with
// the monitor's audio of the same time (see AudioMixer) and handed to the sink.
// The monitor is a companion only: when it cannot start, ends while the
// recording runs, or waits for an output to record from, the microphone goes
// on alone and `systemAudioFailure` says why; only the microphone's failures
// reach the failure handler. A monitor backlog that passes the mixer's bound
// (a microphone that delivers nothing) is logged once each time it happens.
class MixedCaptureSource : public AudioCaptureSource {
public:
    // Seconds on a steady clock; both streams' arrivals are timed by it.
    using Clock = std::function<double()>;

    MixedCaptureSource(std::shared_ptr<AudioCaptureSource> microphone, std::shared_ptr<AudioCaptureSource> monitor,
                       Clock clock = {}, AudioMixer::Settings mixing = {});
    ~MixedCaptureSource() override;
    MixedCaptureSource(const MixedCaptureSource&) = delete;
    MixedCaptureSource& operator=(const MixedCaptureSource&) = delete;

    double sampleRate() const override { return microphone_->sampleRate(); }
    // Starts the microphone (its failure is thrown as it is), then the monitor.
    void start() override;
    void stop() override;
    // The microphone's: the computer's sound is mixed in as the microphone's samples arrive.
    double inputLatency() const override;
    bool isRunning() const override { return microphone_->isRunning(); }
    void setSink(const void* owner, Sink sink) override { slot_.set(owner, std::move(sink)); }
    void clearSink(const void* owner) override { slot_.clear(owner); }
    void setFailureHandler(FailureHandler handler) override { slot_.setFailureHandler(std::move(handler)); }

    // Why the computer's output is not in the recording; empty while it is.
    std::string systemAudioFailure() const override;
    // Seconds of monitor audio held back for the mix now.
    double monitorDelay() const;

private:
    void takeMicrophone(const float* samples, std::size_t count);
    void takeMonitor(const float* samples, std::size_t count);
    void monitorFailed(const std::string& reason);
    // Mixes and hands on the microphone samples the mixer still holds back.
    void deliverHeldBack();

    std::shared_ptr<AudioCaptureSource> microphone_;
    std::shared_ptr<AudioCaptureSource> monitor_;
    Clock clock_;
    mutable std::mutex mixerLock_;  // guards mixer_ and systemAudioFailure_
    AudioMixer mixer_;
    std::string systemAudioFailure_;
    std::vector<float> mixed_;  // used on the microphone's thread only
    bool holdingBack_ = false;  // started and not yet stopped: the mixer holds microphone samples
    bool droppingMonitor_ = false;  // the backlog passed its bound since the microphone last delivered; guarded by mixerLock_
    CaptureSinkSlot slot_;
};

}  // namespace tandro
