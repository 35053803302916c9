/*
 * Lets a test play the part of the audio thread: deliver() passes samples to the installed tap,
 * and the other calls are counted in a record. Device formats and planned start failures come from
 * the owning system. tapMutex_ is held for as long as a tap runs, mutex_ guards the record, and
 * where both are needed tapMutex_ is taken first.
 */
#include "platform/audio_capture/scripted_capture_engine.h"

#include "platform/audio_capture/audio_capture_error.h"
#include "platform/audio_capture/scripted_capture_system.h"

namespace murmelo {

ScriptedCaptureEngine::ScriptedCaptureEngine(ScriptedCaptureSystem& system) : system_(system) {}

CaptureFormat ScriptedCaptureEngine::inputFormat() const {
    std::lock_guard lock(mutex_);
    return system_.format(record_.device);
}

int ScriptedCaptureEngine::setCurrentDevice(std::uint32_t deviceId) {
    // An unknown device, or one without inputs, leaves the previous choice in place.
    if (!system_.hasInputDevice(deviceId)) return -1;
    std::lock_guard lock(mutex_);
    record_.device = deviceId;
    return 0;
}

void ScriptedCaptureEngine::installTap(std::uint32_t bufferFrames, CaptureFormat format, TapBlock block) {
    std::lock_guard tapLock(tapMutex_);
    std::lock_guard lock(mutex_);
    record_.tapBufferFrames = bufferFrames;
    record_.tapFormat = format;
    tap_ = std::move(block);
}

void ScriptedCaptureEngine::removeTap() {
    // Waits for a delivery in progress, so the old tap is not running once this returns. The tap
    // itself must not call this, as the mutex is not recursive.
    std::lock_guard tapLock(tapMutex_);
    std::lock_guard lock(mutex_);
    ++record_.removeTapCount;
    tap_ = nullptr;
}

void ScriptedCaptureEngine::start() {
    {
        std::lock_guard lock(mutex_);
        ++record_.startCount;
    }
    // The attempt is already counted, so a failing start raises startCount but does not set
    // running_.
    if (auto failure = system_.takeStartFailure()) throw AudioCaptureError(*failure);
    running_ = true;
}

void ScriptedCaptureEngine::pause() {
    std::lock_guard lock(mutex_);
    ++record_.pauseCount;
    running_ = false;
}

void ScriptedCaptureEngine::stop() {
    std::lock_guard lock(mutex_);
    ++record_.stopCount;
    running_ = false;
}

void ScriptedCaptureEngine::reset() {
    std::lock_guard tapLock(tapMutex_);
    std::lock_guard lock(mutex_);
    ++record_.resetCount;
    tap_ = nullptr;
}

bool ScriptedCaptureEngine::deliver(const std::vector<std::vector<float>>& planes, std::optional<double> sampleRate) {
    std::lock_guard tapLock(tapMutex_);
    if (!running_ || !tap_) return false;
    CaptureBuffer buffer;
    {
        std::lock_guard lock(mutex_);
        // mutex_ is released before the tap runs, so the tap may call pause(), stop() or record().
        buffer.format = record_.tapFormat;
    }
    if (sampleRate) buffer.format.sampleRate = *sampleRate;
    buffer.format.channelCount = static_cast<std::uint32_t>(planes.size());
    buffer.frameLength = planes.empty() ? 0 : static_cast<std::uint32_t>(planes.front().size());
    // These point into the caller's planes without copying, so the tap must not keep them after it
    // returns.
    for (const auto& plane : planes) buffer.channels.push_back(plane.data());
    tap_(buffer);
    return true;
}

bool ScriptedCaptureEngine::hasTap() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(tap_);
}

ScriptedCaptureEngine::Record ScriptedCaptureEngine::record() const {
    std::lock_guard lock(mutex_);
    return record_;
}

}  // namespace murmelo
