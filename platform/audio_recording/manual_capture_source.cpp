#include "platform/audio_recording/manual_capture_source.h"

namespace tandro {

void ManualCaptureSource::start() {
    if (running_) return;
    if (startFailure_) {
        const std::string reason = *startFailure_;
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
    running_ = false;
    slot_.reportFailure(reason);
}

bool ManualCaptureSource::feed(const std::vector<float>& samples) {
    return feed(samples.data(), samples.size());
}

bool ManualCaptureSource::feed(const float* samples, std::size_t count) {
    if (!running_) return false;
    return slot_.deliver(samples, count);
}

}  // namespace tandro
