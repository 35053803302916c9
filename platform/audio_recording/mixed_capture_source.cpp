#include "platform/audio_recording/mixed_capture_source.h"

#include "platform/console/console_log.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace tandro {

namespace {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

AudioMixer::Settings withRates(AudioMixer::Settings mixing, const AudioCaptureSource& microphone,
                               const AudioCaptureSource& monitor) {
    mixing.outputRate = microphone.sampleRate();
    mixing.monitorRate = monitor.sampleRate();
    return mixing;
}

}  // namespace

MixedCaptureSource::MixedCaptureSource(std::shared_ptr<AudioCaptureSource> microphone,
                                       std::shared_ptr<AudioCaptureSource> monitor, Clock clock,
                                       AudioMixer::Settings mixing)
    : microphone_(std::move(microphone)),
      monitor_(std::move(monitor)),
      clock_(clock ? std::move(clock) : Clock(&steadySeconds)),
      mixer_(withRates(mixing, *microphone_, *monitor_)) {}

MixedCaptureSource::~MixedCaptureSource() {
    // Only a stop asked for hands on the held-back samples: whoever set the sink may be gone.
    holdingBack_ = false;
    stop();
}

void MixedCaptureSource::start() {
    if (microphone_->isRunning()) return;
    microphone_->setFailureHandler([this](const std::string& reason) { slot_.reportFailure(reason); });
    microphone_->setSink(this, [this](const float* samples, std::size_t count) { takeMicrophone(samples, count); });
    microphone_->start();
    holdingBack_ = true;

    monitor_->setFailureHandler([this](const std::string& reason) { monitorFailed(reason); });
    monitor_->setSink(this, [this](const float* samples, std::size_t count) { takeMonitor(samples, count); });
    {
        std::lock_guard lock(mixerLock_);
        systemAudioFailure_.clear();
    }
    try {
        monitor_->start();
    } catch (const AudioCaptureError& failure) {
        monitorFailed(failure.what());
    }
}

void MixedCaptureSource::stop() {
    // The microphone first: once it has stopped, none of its pieces is mixed any more, and the
    // last moments the mixer holds back go to the sink before it is let go (the recording
    // would lose them otherwise).
    microphone_->stop();
    monitor_->stop();
    if (std::exchange(holdingBack_, false)) deliverHeldBack();
    slot_.clearAll();
}

double MixedCaptureSource::inputLatency() const {
    return microphone_->inputLatency();
}

void MixedCaptureSource::deliverHeldBack() {
    std::vector<float> tail;
    {
        std::lock_guard lock(mixerLock_);
        const std::vector<float> silence(mixer_.heldBackSamples(), 0.0f);
        tail.resize(silence.size());
        mixer_.mix(silence.data(), silence.size(), clock_(), tail.data());
    }
    if (!tail.empty()) slot_.deliver(tail.data(), tail.size());
}

std::string MixedCaptureSource::systemAudioFailure() const {
    {
        std::lock_guard lock(mixerLock_);
        if (!systemAudioFailure_.empty()) return systemAudioFailure_;
    }
    return monitor_->interruption();
}

double MixedCaptureSource::monitorDelay() const {
    std::lock_guard lock(mixerLock_);
    return mixer_.monitorDelay();
}

void MixedCaptureSource::monitorFailed(const std::string& reason) {
    consoleLog("Recording", "The computer's sound is not recorded, the microphone goes on alone: " + reason);
    std::lock_guard lock(mixerLock_);
    systemAudioFailure_ = reason;
}

void MixedCaptureSource::takeMonitor(const float* samples, std::size_t count) {
    const double now = clock_();
    bool startedDropping = false;
    {
        std::lock_guard lock(mixerLock_);
        const std::int64_t dropped = mixer_.droppedMonitorSamples();
        mixer_.addMonitor(samples, count, now);
        if (mixer_.droppedMonitorSamples() > dropped && !droppingMonitor_) {
            droppingMonitor_ = true;
            startedDropping = true;
        }
    }
    // Logged outside the lock: writing the line must not hold up the microphone's thread.
    if (startedDropping) {
        consoleLog("Recording", "The microphone has delivered nothing for " +
                                    std::to_string(int(mixer_.settings().maxBacklog)) +
                                    " s: the oldest of the computer's sound held for it is dropped.");
    }
}

void MixedCaptureSource::takeMicrophone(const float* samples, std::size_t count) {
    const double now = clock_();
    mixed_.resize(count);
    {
        std::lock_guard lock(mixerLock_);
        mixer_.mix(samples, count, now, mixed_.data());
        droppingMonitor_ = false;
    }
    // Mixed even while no sink takes the result (paused), so the monitor keeps its place.
    slot_.deliver(mixed_.data(), count);
}

}  // namespace tandro
