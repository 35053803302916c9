#include "platform/audio_recording/mixed_capture_source.h"

#include "platform/audio_recording/steady_seconds.h"
#include "platform/console/console_log.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tandro {

namespace {

AudioMixer::Settings withRates(AudioMixer::Settings mixing, const AudioCaptureSource& microphone,
                               const AudioCaptureSource& monitor) {
    mixing.outputRate = microphone.sampleRate();
    mixing.monitorRate = monitor.sampleRate();
    return mixing;
}

// Seconds of audio handed to the sink at a time when the stop fills what was missing.
constexpr double kFlushStep = 10.0;

}  // namespace

MixedCaptureSource::MixedCaptureSource(std::shared_ptr<AudioCaptureSource> microphone,
                                       std::shared_ptr<AudioCaptureSource> monitor, AudioMixer::Settings mixing,
                                       Clock clock)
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
    {
        // The recording's time starts now for both sides, before either has delivered a thing (a
        // microphone may take seconds to deliver, or never do).
        std::lock_guard delivery(deliveryLock_);
        std::lock_guard lock(mixerLock_);
        if (!outputTimed_) {
            const double now = clock_();
            mixer_.begin(now);
            outputTimed_ = true;
            outputAt_ = now - mixer_.settings().targetDelay;
        }
    }
    microphone_->setFailureHandler([this](const std::string& reason) { slot_.reportFailure(reason); });
    microphone_->setSink(this, [this](const float* samples, std::size_t count, double capturedAt) {
        takeMicrophone(samples, count, capturedAt);
    });
    microphone_->start();
    holdingBack_ = true;

    monitor_->setFailureHandler([this](const std::string& reason) { monitorFailed(reason); });
    monitor_->setSink(this, [this](const float* samples, std::size_t count, double capturedAt) {
        takeMonitor(samples, count, capturedAt);
    });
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
    const double stoppedAt = clock_();
    // The microphone first: once it has stopped, none of its pieces is mixed any more, and the
    // last moments the mixer holds back go to the sink before it is let go (the recording
    // would lose them otherwise).
    microphone_->stop();
    monitor_->stop();
    if (std::exchange(holdingBack_, false)) deliverHeldBack(stoppedAt);
    slot_.clearAll();
}

double MixedCaptureSource::inputLatency() const {
    return microphone_->inputLatency();
}

void MixedCaptureSource::deliverHeldBack(double stoppedAt) {
    std::lock_guard delivery(deliveryLock_);
    for (bool more = true; more;) {
        std::int64_t stalls = 0, gaps = 0;
        double backlog = 0.0;
        {
            std::lock_guard lock(mixerLock_);
            stalls = mixer_.stalls();
            gaps = mixer_.gaps();
            backlog = mixer_.settings().maxBacklog;
            mixed_.clear();
            // In steps: a stop after long silence on both sides is not one buffer.
            more = mixer_.flush(mixed_, stoppedAt, std::size_t(kFlushStep * sampleRate()));
        }
        if (droppedStretch_ > 0) logDropped(backlog);
        deliverMixed(stalls, gaps);
    }
}

void MixedCaptureSource::logDropped(double backlog) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", double(droppedStretch_) / sampleRate());
    consoleLog("Recording", std::string("The microphone was held up for longer than the ") +
                                std::to_string(int(backlog)) + " s the computer's sound waits for it: " + seconds +
                                " s of its audio came after their time had gone into the recording as silence, "
                                "and are left out.");
    droppedStretch_ = 0;
}

void MixedCaptureSource::deliverMixed(std::int64_t stallsBefore, std::int64_t gapsBefore) {
    std::int64_t stalls = 0, gaps = 0, gap = 0;
    double backlog = 0.0;
    {
        std::lock_guard lock(mixerLock_);
        stalls = mixer_.stalls();
        gaps = mixer_.gaps();
        gap = mixer_.lastGapSamples();
        backlog = mixer_.settings().maxBacklog;
    }
    // Logged outside the mixer's lock, which the main thread takes to read the failure (at most
    // two lines a stall, so the delivery lock held meanwhile holds up nothing for long).
    if (stalls > stallsBefore) {
        consoleLog("Recording", "The microphone has delivered nothing for " + std::to_string(int(backlog)) +
                                    " s: the computer's sound is recorded on, with silence for the microphone, "
                                    "until it is back.");
    }
    if (gaps > gapsBefore) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", double(gap) / sampleRate());
        consoleLog("Recording", std::string("The microphone delivered nothing for ") + seconds +
                                    " s; the recording keeps silence of that length in its place, with the "
                                    "computer's sound of that time.");
    }
    if (mixed_.empty()) return;
    // The output runs on without breaks, `targetDelay` behind the microphone's time.
    slot_.deliver(mixed_.data(), mixed_.size(), outputAt_);
    outputAt_ += double(mixed_.size()) / sampleRate();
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

void MixedCaptureSource::takeMonitor(const float* samples, std::size_t count, double capturedAt) {
    std::lock_guard delivery(deliveryLock_);
    std::int64_t stalls = 0, gaps = 0;
    bool recovered = false;
    {
        std::lock_guard lock(mixerLock_);
        // Audio coming from the monitor: whatever kept it from being recorded is over.
        recovered = !systemAudioFailure_.empty();
        systemAudioFailure_.clear();
        stalls = mixer_.stalls();
        gaps = mixer_.gaps();
        mixed_.clear();
        mixer_.addMonitor(samples, count, capturedAt, mixed_);
    }
    if (recovered) consoleLog("Recording", "The computer's sound is recorded again.");
    deliverMixed(stalls, gaps);
}

void MixedCaptureSource::takeMicrophone(const float* samples, std::size_t count, double capturedAt) {
    std::lock_guard delivery(deliveryLock_);
    std::int64_t stalls = 0, gaps = 0, dropped = 0;
    double backlog = 0.0;
    {
        std::lock_guard lock(mixerLock_);
        stalls = mixer_.stalls();
        gaps = mixer_.gaps();
        const std::int64_t droppedBefore = mixer_.droppedMicrophoneSamples();
        mixed_.clear();
        mixer_.mix(samples, count, capturedAt, mixed_);
        dropped = mixer_.droppedMicrophoneSamples() - droppedBefore;
        backlog = mixer_.settings().maxBacklog;
    }
    // A stretch of the microphone's audio that came after its time was filled with silence is
    // left out; the log says how much once, when the microphone's audio goes in again.
    if (dropped > 0) {
        droppedStretch_ += dropped;
    } else if (droppedStretch_ > 0) {
        logDropped(backlog);
    }
    // Mixed even while no sink takes the result (paused), so the monitor keeps its place.
    deliverMixed(stalls, gaps);
}

}  // namespace tandro
