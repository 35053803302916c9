#pragma once

#include "platform/audio_recording/audio_capture_source.h"

#include <atomic>
#include <mutex>

namespace tandro {

// The one sink of a capture source and the lock that keeps deliveries and
// sink changes apart. Shared by the source implementations.
class CaptureSinkSlot {
public:
    void set(const void* owner, AudioCaptureSource::Sink sink) {
        std::lock_guard lock(mutex_);
        owner_ = owner;
        sink_ = std::move(sink);
    }

    void clear(const void* owner) {
        std::lock_guard lock(mutex_);
        if (owner_ != owner) return;
        owner_ = nullptr;
        sink_ = nullptr;
    }

    void clearAll() {
        std::lock_guard lock(mutex_);
        owner_ = nullptr;
        sink_ = nullptr;
    }

    void setFailureHandler(AudioCaptureSource::FailureHandler handler) {
        std::lock_guard lock(mutex_);
        failureHandler_ = std::move(handler);
    }

    // Tells the failure handler, if there is one, that capture has ended.
    void reportFailure(const std::string& reason) {
        AudioCaptureSource::FailureHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = failureHandler_;
        }
        if (handler) handler(reason);
    }

    // Hands the samples, the first captured at `capturedAt`, to the sink, if there is one. Answers whether one took them.
    bool deliver(const float* samples, std::size_t count, double capturedAt) {
        std::lock_guard lock(mutex_);
        if (!sink_) return false;
        sink_(samples, count, capturedAt);
        return true;
    }

    // As `deliver`, unless `stopped` is set. It is read under the lock, so an
    // owner that sets it before changing the sink gets nothing delivered after.
    bool deliverUnless(const std::atomic<bool>& stopped, const float* samples, std::size_t count,
                       double capturedAt) {
        std::lock_guard lock(mutex_);
        if (stopped || !sink_) return false;
        sink_(samples, count, capturedAt);
        return true;
    }

private:
    std::mutex mutex_;
    const void* owner_ = nullptr;
    AudioCaptureSource::Sink sink_;
    AudioCaptureSource::FailureHandler failureHandler_;
};

}  // namespace tandro
