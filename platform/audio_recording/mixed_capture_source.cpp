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
                               const AudioCaptureSource& monitor, MixedCaptureSource::OtherSide otherSide) {
    mixing.outputRate = microphone.sampleRate();
    mixing.monitorRate = monitor.sampleRate();
    // Silence that only keeps the time is not waited for.
    if (otherSide == MixedCaptureSource::OtherSide::none) {
        mixing.monitorWait = 0.0;
    } else if (mixing.monitorWait <= 0.0) {
        mixing.monitorWait = MixedCaptureSource::kMonitorWait;
    }
    return mixing;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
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
      mixer_(withRates(mixing, *microphone_, *monitor_, otherSide)) {}

MixedCaptureSource::~MixedCaptureSource() {
    // Only a stop asked for hands on the held-back samples, or what is queued: whoever set the
    // sink may be gone.
    holdingBack_ = false;
    destroying_ = true;
    stop();
}

void MixedCaptureSource::start() {
    if (started_) return;
    {
        // The recording's time starts now for both sides, before either has delivered a thing (a
        // microphone may take seconds to deliver, or never do).
        std::lock_guard lock(mixerLock_);
        if (!outputTimed_) {
            const double now = clock_();
            mixer_.begin(now);
            outputTimed_ = true;
            outputAt_ = now - mixer_.settings().targetDelay;
            follower_.emplace(sampleRate(), outputAt_);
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
        {
            std::lock_guard lock(mixerLock_);
            queue_.clear();
        }
        slot_.clearAll();
        throw AudioCaptureError(failure);
    }
    {
        std::lock_guard lock(mixerLock_);
        writerStops_ = false;
    }
    writer_ = std::thread([this] { handOn(); });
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
    if (writer_.joinable()) {
        {
            std::lock_guard lock(mixerLock_);
            if (destroying_) queue_.clear();
            writerStops_ = true;
        }
        queued_.notify_one();
        writer_.join();  // all that was queued is handed on first
    }
    slot_.clearAll();
}

double MixedCaptureSource::inputLatency() const {
    return microphone_->inputLatency();
}

MixedCaptureSource::Counters MixedCaptureSource::counters() const {
    return Counters{mixer_.stalls(), mixer_.gaps(), mixer_.monitorGaps()};
}

void MixedCaptureSource::deliverHeldBack(double stoppedAt) {
    for (bool more = true; more;) {
        {
            std::unique_lock lock(mixerLock_);
            // One step at a time in the queue.
            waitForQueue(lock);
            const Counters before = counters();
            mixed_.clear();
            // In steps: a stop after long silence on both sides is not one buffer.
            more = mixer_.flush(mixed_, stoppedAt, std::size_t(kFlushStep * sampleRate()));
            std::vector<std::string> lines;
            if (droppedStretch_ > 0) lines.push_back(droppedLine(mixer_.settings().maxBacklog));
            queueMixed(before, std::move(lines), !more);
        }
        queued_.notify_one();
    }
}

std::string MixedCaptureSource::droppedLine(double backlog) {
    const std::string line = "The microphone was held up for longer than the " + std::to_string(int(backlog)) +
                             " s the computer's sound waits for it: " + seconds(double(droppedStretch_) / sampleRate()) +
                             " s of its audio came after their time had gone into the recording as silence, "
                             "and are left out.";
    droppedStretch_ = 0;
    return line;
}

void MixedCaptureSource::queueMixed(const Counters& before, std::vector<std::string> lines, bool last) {
    const Counters now = counters();
    const double backlog = mixer_.settings().maxBacklog;
    const bool gone = !microphoneFailure_.empty();
    const bool computerSound = otherSide_ == OtherSide::computerSound;
    // A microphone that could not be used was logged as such, once.
    if (now.stalls > before.stalls && !gone) {
        lines.push_back("The microphone has delivered nothing for " + std::to_string(int(backlog)) +
                        (computerSound ? " s: the computer's sound is recorded on, with silence for the "
                                         "microphone, until it is back."
                                       : " s: the recording goes on with silence in its place until it "
                                         "is back."));
    }
    if (now.gaps > before.gaps) {
        lines.push_back("The microphone delivered nothing for " + seconds(double(mixer_.lastGapSamples()) / sampleRate()) +
                        " s; the recording keeps silence of that length in its place" +
                        (computerSound ? ", with the computer's sound of that time." : "."));
    }
    if (now.monitorGaps > before.monitorGaps && computerSound) {
        lines.push_back("The computer's sound of " + seconds(double(mixer_.lastMonitorGapSamples()) / sampleRate()) +
                        " s did not come within the " + std::to_string(int(mixer_.settings().monitorWait)) +
                        " s it is waited for; the recording keeps silence of that length in its place.");
    }
    Delivery delivery;
    delivery.lines = std::move(lines);
    // The output's samples are counted on the steady clock: their time is the capture time.
    if (!mixed_.empty()) follower_->follow(mixed_.data(), mixed_.size(), mixer_.outputEnd(), delivery.samples);
    if (last) follower_->finish(delivery.samples);
    delivery.at = outputAt_;
    outputAt_ += double(delivery.samples.size()) / sampleRate();
    if (delivery.lines.empty() && delivery.samples.empty()) return;
    queue_.push_back(std::move(delivery));
}

void MixedCaptureSource::handOn() {
    std::unique_lock lock(mixerLock_);
    for (;;) {
        queued_.wait(lock, [this] { return !queue_.empty() || writerStops_; });
        if (queue_.empty()) return;
        Delivery next = std::move(queue_.front());
        queue_.pop_front();
        handingOn_ = true;
        lock.unlock();
        {
            std::lock_guard delivery(deliveryLock_);
            for (const std::string& line : next.lines) consoleLog("Recording", line);
            // Mixed even while no sink takes the result (paused), so the monitor keeps its place.
            if (!next.samples.empty()) slot_.deliver(next.samples.data(), next.samples.size(), next.at);
        }
        lock.lock();
        handingOn_ = false;
        handedOn_.notify_all();
    }
}

void MixedCaptureSource::waitForQueue(std::unique_lock<std::mutex>& lock) {
    if (!writer_.joinable()) return;
    handedOn_.wait(lock, [this] { return queue_.empty() && !handingOn_; });
}

void MixedCaptureSource::waitUntilHandedOn() {
    std::unique_lock lock(mixerLock_);
    waitForQueue(lock);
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
        // The microphone's pieces wait for it no more.
        const Counters before = counters();
        mixed_.clear();
        mixer_.monitorAbsent(mixed_);
        if (outputTimed_) queueMixed(before);
    }
    queued_.notify_one();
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
    {
        std::lock_guard lock(mixerLock_);
        std::vector<std::string> lines;
        // Audio coming from the monitor: whatever kept it from being recorded is over.
        if (!systemAudioFailure_.empty()) lines.push_back("The computer's sound is recorded again.");
        systemAudioFailure_.clear();
        const Counters before = counters();
        mixed_.clear();
        mixer_.addMonitor(samples, count, capturedAt, mixed_);
        queueMixed(before, std::move(lines));
    }
    queued_.notify_one();
}

void MixedCaptureSource::takeMicrophone(const float* samples, std::size_t count, double capturedAt) {
    // A monitor that waits for an output to record from delivers nothing meanwhile: not waited for.
    // Asked before the mixer's lock is taken, which the monitor's thread takes under its own.
    const bool interrupted = otherSide_ == OtherSide::computerSound && !monitor_->interruption().empty();
    {
        std::lock_guard lock(mixerLock_);
        // Given up on: its time is filled with silence as the monitor's audio comes.
        if (!microphoneFailure_.empty()) return;
        microphoneDelivered_ = true;
        const Counters before = counters();
        const std::int64_t droppedBefore = mixer_.droppedMicrophoneSamples();
        mixed_.clear();
        if (interrupted) mixer_.monitorAbsent(mixed_);
        mixer_.mix(samples, count, capturedAt, mixed_);
        const std::int64_t dropped = mixer_.droppedMicrophoneSamples() - droppedBefore;
        // A stretch of the microphone's audio that came after its time was filled with silence is
        // left out; the log says how much once, when the microphone's audio goes in again.
        std::vector<std::string> lines;
        if (dropped > 0) {
            droppedStretch_ += dropped;
        } else if (droppedStretch_ > 0) {
            lines.push_back(droppedLine(mixer_.settings().maxBacklog));
        }
        queueMixed(before, std::move(lines));
    }
    queued_.notify_one();
}

}  // namespace tandro
