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
                                       Clock clock, OtherSide otherSide)
    : microphone_(std::move(microphone)),
      monitor_(std::move(monitor)),
      clock_(clock ? std::move(clock) : Clock(&steadySeconds)),
      otherSide_(otherSide),
      mixer_(withRates(mixing, *microphone_, *monitor_)) {}

MixedCaptureSource::~MixedCaptureSource() {
    // Only a stop asked for hands on the held-back samples: whoever set the sink may be gone.
    holdingBack_ = false;
    stop();
}

void MixedCaptureSource::start() {
    if (started_) return;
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
        systemAudioFailure_.clear();
        microphoneFailure_.clear();
        microphoneDelivered_ = false;
        starting_ = true;
    }
    failed_ = false;
    microphone_->setFailureHandler([this](const std::string& reason) { microphoneFailed(reason); });
    microphone_->setSink(this, [this](const float* samples, std::size_t count, double capturedAt) {
        takeMicrophone(samples, count, capturedAt);
    });
    try {
        microphone_->start();
    } catch (const AudioCaptureError& failure) {
        microphoneFailed(failure.what());
    }

    monitor_->setFailureHandler([this](const std::string& reason) { monitorFailed(reason); });
    monitor_->setSink(this, [this](const float* samples, std::size_t count, double capturedAt) {
        takeMonitor(samples, count, capturedAt);
    });
    try {
        monitor_->start();
    } catch (const AudioCaptureError& failure) {
        monitorFailed(failure.what());
    }
    std::string failure;
    {
        std::lock_guard lock(mixerLock_);
        starting_ = false;
        if (nothingToRecord()) failure = nothingToRecordReason();
    }
    if (!failure.empty()) {
        // Known at once: the start fails, and nothing has been recorded.
        microphone_->stop();
        monitor_->stop();
        slot_.clearAll();
        throw AudioCaptureError(failure);
    }
    holdingBack_ = true;
    started_ = true;
}

void MixedCaptureSource::stop() {
    const double stoppedAt = clock_();
    started_ = false;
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
    bool gone = false;
    {
        std::lock_guard lock(mixerLock_);
        stalls = mixer_.stalls();
        gaps = mixer_.gaps();
        gap = mixer_.lastGapSamples();
        backlog = mixer_.settings().maxBacklog;
        gone = !microphoneFailure_.empty();
    }
    const bool computerSound = otherSide_ == OtherSide::computerSound;
    // Logged outside the mixer's lock, which the main thread takes to read the failure (at most
    // two lines a stall, so the delivery lock held meanwhile holds up nothing for long). A
    // microphone that could not be used was logged as such, once.
    if (stalls > stallsBefore && !gone) {
        consoleLog("Recording", "The microphone has delivered nothing for " + std::to_string(int(backlog)) +
                                    (computerSound ? " s: the computer's sound is recorded on, with silence for the "
                                                     "microphone, until it is back."
                                                   : " s: the recording goes on with silence in its place until it "
                                                     "is back."));
    }
    if (gaps > gapsBefore) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", double(gap) / sampleRate());
        consoleLog("Recording", std::string("The microphone delivered nothing for ") + seconds +
                                    " s; the recording keeps silence of that length in its place" +
                                    (computerSound ? ", with the computer's sound of that time." : "."));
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

std::string MixedCaptureSource::microphoneFailure() const {
    {
        std::lock_guard lock(mixerLock_);
        if (!microphoneFailure_.empty()) return microphoneFailure_;
    }
    return microphone_->interruption();
}

bool MixedCaptureSource::nothingToRecord() const {
    return !microphoneFailure_.empty() && (otherSide_ == OtherSide::none || !systemAudioFailure_.empty());
}

std::string MixedCaptureSource::nothingToRecordReason() const {
    return otherSide_ == OtherSide::computerSound ? microphoneFailure_ + " " + systemAudioFailure_ : microphoneFailure_;
}

void MixedCaptureSource::reportNothingToRecord() {
    std::string reason;
    {
        std::lock_guard lock(mixerLock_);
        reason = nothingToRecordReason();
    }
    if (failed_.exchange(true)) return;
    slot_.reportFailure(reason);
}

void MixedCaptureSource::monitorFailed(const std::string& reason) {
    bool alone = false, nothing = false;
    {
        std::lock_guard lock(mixerLock_);
        systemAudioFailure_ = reason;
        alone = microphoneFailure_.empty();
        nothing = !starting_ && nothingToRecord();
    }
    if (!alone) {
        consoleLog("Recording", "The computer's sound is not recorded either: " + reason);
        if (nothing) reportNothingToRecord();
        return;
    }
    consoleLog("Recording", "The computer's sound is not recorded, the microphone goes on alone: " + reason);
}

void MixedCaptureSource::microphoneFailed(const std::string& reason) {
    bool gone = false, nothing = false, thrown = false;
    {
        // The delivery lock first, as the mixer's users take it: the mixer learns that the
        // microphone is gone between two pieces of the monitor.
        std::lock_guard delivery(deliveryLock_);
        std::lock_guard lock(mixerLock_);
        if (!microphoneFailure_.empty()) return;
        // A microphone that delivered and then failed ends the recording, as it always has; one
        // that never delivered leaves the other side to be recorded, when there is one. Alone,
        // it ends the recording before anything went in (the silence that keeps its time waits
        // for it).
        gone = !microphoneDelivered_ && otherSide_ == OtherSide::computerSound;
        if (gone || starting_) microphoneFailure_ = reason;
        if (gone) {
            mixer_.microphoneGone();
            nothing = !starting_ && nothingToRecord();
        } else {
            thrown = starting_;  // the start finds it and fails
        }
    }
    if (thrown) return;
    if (!gone) {
        if (!failed_.exchange(true)) slot_.reportFailure(reason);
        return;
    }
    if (nothing) {
        reportNothingToRecord();
    } else {
        consoleLog("Recording", "The microphone is not recorded, the computer's sound goes on alone: " + reason);
    }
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
        // Given up on: its time is filled with silence as the monitor's audio comes.
        if (!microphoneFailure_.empty()) return;
        microphoneDelivered_ = true;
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
