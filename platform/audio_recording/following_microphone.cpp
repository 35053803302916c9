#include "platform/audio_recording/following_microphone.h"

#include "platform/audio_recording/microphone_failure_text.h"
#include "platform/audio_recording/silent_capture_source.h"
#include "platform/console/console_log.h"

#include <algorithm>
#include <cmath>

namespace tandro {

FollowingMicrophone::FollowingMicrophone(std::shared_ptr<AudioCaptureSource> microphone,
                                         std::unique_ptr<DefaultInputWatcher> watcher,
                                         std::shared_ptr<AudioCaptureSource> standIn)
    : microphone_(std::move(microphone)),
      watcher_(std::move(watcher)),
      standIn_(standIn ? std::move(standIn) : std::make_shared<SilentCaptureSource>(microphone_->sampleRate())) {}

FollowingMicrophone::~FollowingMicrophone() {
    stop();
}

void FollowingMicrophone::start() {
    {
        std::lock_guard lock(lock_);
        if (started_) return;
        started_ = true;
        failed_ = false;
        following_ = Following::unknown;
        interruption_.clear();
        heldFailure_.reset();
        tried_.reset();
        lastSaid_.reset();
        // Minus infinity stands for nothing delivered yet: take then skips nothing and takeSilence
        // keeps the piece's own time.
        deliveredUntil_ = -std::numeric_limits<double>::infinity();
    }
    {
        std::lock_guard control(controlLock_);
        startMicrophone();
        standIn_->setSink(this, [this](const float* samples, std::size_t count, double capturedAt) {
            takeSilence(samples, count, capturedAt);
        });
        standIn_->start();
    }
    watcher_->start([this](const std::optional<PulseDefaultInput>& input) { serverSays(input); });
}

void FollowingMicrophone::stop() {
    {
        std::lock_guard lock(lock_);
        if (!started_) return;
        started_ = false;
    }
    // Called without controlLock_: this waits for a serverSays in progress, which needs that lock,
    // so holding it here would deadlock. started_ is already false, so a late answer changes
    // nothing.
    watcher_->stop();
    {
        std::lock_guard control(controlLock_);
        // What the microphone holds back still goes to the sink, as with the microphone's own stop.
        microphone_->stop();
        standIn_->stop();
        // capturing_ stays true until here because take drops pieces once it is false, and the
        // microphone may hand over its last ones while stopping.
        std::lock_guard lock(lock_);
        capturing_ = false;
    }
    slot_.clearAll();
}

bool FollowingMicrophone::isRunning() const {
    std::lock_guard lock(lock_);
    return started_ && !failed_;
}

std::string FollowingMicrophone::interruption() const {
    std::lock_guard lock(lock_);
    return started_ ? interruption_ : std::string();
}

void FollowingMicrophone::startMicrophone() {
    {
        std::lock_guard lock(lock_);
        // Set before the microphone starts, since take and microphoneFailed ignore a run that is
        // not capturing and may be called before its start returns.
        capturing_ = true;
        delivered_ = false;
    }
    // Set for every run: a microphone lets go of its sink when it stops.
    microphone_->setFailureHandler([this](const std::string& reason) { microphoneFailed(reason); });
    microphone_->setSink(this, [this](const float* samples, std::size_t count, double capturedAt) {
        take(samples, count, capturedAt);
    });
    try {
        microphone_->start();
    } catch (const AudioCaptureError& failure) {
        microphoneFailed(failure.what());
    }
}

void FollowingMicrophone::take(const float* samples, std::size_t count, double capturedAt) {
    const double rate = sampleRate();
    std::lock_guard delivery(deliveryLock_);
    {
        std::lock_guard lock(lock_);
        // Given up on: what it had not delivered by then is left out.
        if (!capturing_) return;
        if (!delivered_) {
            // What the silence (or an earlier run) already covered is not delivered again.
            const double covered = (deliveredUntil_ - capturedAt) * rate;
            // At 48000 Hz, with audio delivered up to 10.005 s and a 480-sample piece from 10.000
            // s, covered is 240: the first 240 samples are skipped and the rest goes out from
            // 10.005 s. A piece skipped whole leaves delivered_ false, so the next one is trimmed
            // too.
            const std::size_t skip = covered > 0.0 ? std::min(count, std::size_t(std::llround(covered))) : 0;
            if (skip == count) return;
            samples += skip;
            capturedAt += double(skip) / rate;
            count -= skip;
            delivered_ = true;
            if (!interruption_.empty()) consoleLog("Recording", "The microphone is recorded again.");
            interruption_.clear();
        }
        deliveredUntil_ = capturedAt + double(count) / rate;
    }
    slot_.deliver(samples, count, capturedAt);
}

void FollowingMicrophone::takeSilence(const float* samples, std::size_t count, double capturedAt) {
    std::lock_guard delivery(deliveryLock_);
    {
        std::lock_guard lock(lock_);
        if (capturing_ || failed_) return;
        // On from where the audio delivered so far ends, which is a little behind real time.
        if (capturedAt - deliveredUntil_ < kMostSilenceBehind) capturedAt = deliveredUntil_;
        // With audio delivered up to 20.0 s, silence stamped 20.3 s is moved back to 20.0 s, while
        // silence stamped 21.5 s keeps its time and leaves a gap.
        deliveredUntil_ = capturedAt + double(count) / sampleRate();
    }
    slot_.deliver(samples, count, capturedAt);
}

// Takes no controlLock_, because startMicrophone calls it with that lock held when the
// microphone's start throws.
void FollowingMicrophone::microphoneFailed(const std::string& reason) {
    bool forward = false;
    {
        std::lock_guard lock(lock_);
        if (!started_ || failed_ || !capturing_) return;
        capturing_ = false;
        if (following_ == Following::no) {
            failed_ = forward = true;
        } else {
            interruption_ = delivered_ ? MicrophoneFailureText::gone(microphoneName_) : reason;
            // Kept until the server's first answer: without a server it is reported as final, with
            // one it is dropped and the microphone waited for.
            if (following_ == Following::unknown) heldFailure_ = reason;
            // Tried again only once the server gives something else.
            if (lastSaid_) tried_ = lastSaid_;
        }
    }
    if (forward) {
        slot_.reportFailure(reason);
        return;
    }
    consoleLog("Recording", "The microphone is not recorded for now, silence keeps its place: " + reason);
}

void FollowingMicrophone::serverSays(const std::optional<PulseDefaultInput>& input) {
    std::lock_guard control(controlLock_);
    std::optional<std::string> failure;
    bool stopMicrophone = false, startAgain = false;
    std::string said;
    {
        std::lock_guard lock(lock_);
        if (!started_ || failed_) return;
        if (!input) {
            // No server to follow: a microphone that cannot be used now never will be.
            following_ = Following::no;
            if (heldFailure_) {
                failure = heldFailure_;
            } else if (!capturing_) {
                failure = interruption_;
            }
            heldFailure_.reset();
            // Ends the silence too, as takeSilence delivers nothing once this is set.
            if (failure) failed_ = true;
        } else {
            following_ = Following::yes;
            heldFailure_.reset();
            lastSaid_ = input;
            // The first answer counts as already tried, since start has just attempted the
            // microphone; this also gives tried_ a value before it is compared below.
            if (!tried_) tried_ = input;
            const bool microphone = input->isMicrophone();
            if (microphone) microphoneName_ = input->displayName();
            if (capturing_ && !microphone) {
                // Moved to what is recorded as the other side, or to nothing: given up from now on.
                capturing_ = false;
                interruption_ = delivered_ ? MicrophoneFailureText::gone(microphoneName_) : input->whyNoMicrophone();
                said = interruption_;
                // With the input that is no microphone noted as tried, the same microphone coming
                // back differs from it and is started again.
                tried_ = input;
                stopMicrophone = true;
            } else if (!capturing_ && microphone && *input != *tried_) {
                tried_ = input;
                said = "The sound server gives the microphone \u201C" + microphoneName_ + "\u201D: it is recorded from now on.";
                startAgain = true;
            }
        }
    }
    if (failure) {
        slot_.reportFailure(*failure);
        return;
    }
    if (!said.empty()) consoleLog("Recording", said);
    // Done outside lock_, which take needs: a piece handed over while stopping gets as far as
    // take, where the cleared capturing_ drops it.
    if (stopMicrophone) microphone_->stop();
    if (startAgain) startMicrophone();
}

}  // namespace tandro
