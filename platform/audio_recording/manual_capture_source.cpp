/*
 * Stands in for a device: samples pushed through feed go to the sink on the caller's thread, but
 * only between start and stop or a failure. Without a given capture time, the clock reading and
 * the running sample count supply one.
 */
#include "platform/audio_recording/manual_capture_source.h"

#include "platform/audio_recording/steady_seconds.h"

namespace tandro {

ManualCaptureSource::ManualCaptureSource(double sampleRate, Clock clock)
    : sampleRate_(sampleRate), clock_(clock ? std::move(clock) : Clock(&steadySeconds)), stamps_(sampleRate) {}

void ManualCaptureSource::start() {
    if (running_) return;
    if (startFailure_) {
        const std::string reason = *startFailure_;
        // Cleared before the throw, so one requested failure spoils one start and the next
        // succeeds.
        startFailure_.reset();
        throw AudioCaptureError(reason);
    }
    ++startCount_;
    running_ = true;
}

void ManualCaptureSource::stop() {
    running_ = false;
    slot_.clearAll();
}

void ManualCaptureSource::failWhileRunning(const std::string& reason) {
    if (!running_) return;
    // Cleared first, so a failure handler that asks isRunning is told false.
    running_ = false;
    slot_.reportFailure(reason);
}

bool ManualCaptureSource::feed(const std::vector<float>& samples) {
    return feed(samples.data(), samples.size());
}

bool ManualCaptureSource::feed(const float* samples, std::size_t count) {
    if (!running_) return false;
    double capturedAt = 0.0;
    {
        std::lock_guard lock(stampLock_);
        // Read before the piece is counted in, so it is the index of the piece's first sample.
        const std::int64_t first = stamps_.end();
        stamps_.arrived(std::int64_t(count), clock_());
        capturedAt = stamps_.timeOf(first);
    }
    return slot_.deliver(samples, count, capturedAt);
}

bool ManualCaptureSource::feed(const float* samples, std::size_t count, double capturedAt) {
    if (!running_) return false;
    return slot_.deliver(samples, count, capturedAt);
}

}  // namespace tandro
