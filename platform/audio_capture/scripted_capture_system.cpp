/*
 * Plays the machine's audio inputs from values a test sets, and keeps track of the engines it
 * hands out. Engines call back into it for formats, device checks and planned start failures, and
 * leave its list when destroyed. One mutex guards all of this state. Engines hold a reference to
 * the system, so it must outlive them.
 */
#include "platform/audio_capture/scripted_capture_system.h"

#include <algorithm>

namespace murmelo {

namespace {

// Keeps the system's list of live engines in step with the engines' lives.
class OwnedScriptedEngine : public ScriptedCaptureEngine {
public:
    explicit OwnedScriptedEngine(ScriptedCaptureSystem& system) : ScriptedCaptureEngine(system), system_(system) {}
    ~OwnedScriptedEngine() override {
        stop();
        // Leaves the list while the engine's base part is still whole, so engines() does not
        // return a dangling pointer afterwards.
        system_.forget(this);
    }

private:
    ScriptedCaptureSystem& system_;
};

}  // namespace

std::optional<std::vector<CaptureDevice>> ScriptedCaptureSystem::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

std::unique_ptr<AudioCaptureEngine> ScriptedCaptureSystem::makeEngine() {
    auto engine = std::make_unique<OwnedScriptedEngine>(*this);
    std::lock_guard lock(mutex_);
    // The list does not own the engine; the caller does.
    engines_.push_back(engine.get());
    // Destruction does not lower this: after two engines are made and one is destroyed,
    // engineCount() gives 2 while engines() holds one.
    ++made_;
    return engine;
}

void ScriptedCaptureSystem::setDevices(std::optional<std::vector<CaptureDevice>> devices) {
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
}

void ScriptedCaptureSystem::setDefaultDevice(std::optional<std::uint32_t> deviceId) {
    std::lock_guard lock(mutex_);
    defaultDevice_ = deviceId;
}

void ScriptedCaptureSystem::setFormat(std::uint32_t deviceId, CaptureFormat format) {
    std::lock_guard lock(mutex_);
    formats_[deviceId] = format;
}

CaptureFormat ScriptedCaptureSystem::format(std::optional<std::uint32_t> deviceId) const {
    std::lock_guard lock(mutex_);
    // A given device wins over the default. One without a format of its own gets the 48 kHz mono
    // fallback, not the default device's format.
    const auto device = deviceId ? deviceId : defaultDevice_;
    if (device) {
        if (auto found = formats_.find(*device); found != formats_.end()) return found->second;
    }
    return CaptureFormat{48000.0, 1, false};
}

bool ScriptedCaptureSystem::hasInputDevice(std::uint32_t deviceId) const {
    std::lock_guard lock(mutex_);
    if (!devices_) return false;
    return std::any_of(devices_->begin(), devices_->end(),
                       [&](const CaptureDevice& device) { return device.id == deviceId && device.inputChannels > 0; });
}

std::optional<std::uint32_t> ScriptedCaptureSystem::defaultDevice() const {
    std::lock_guard lock(mutex_);
    return defaultDevice_;
}

void ScriptedCaptureSystem::failNextStart(std::string message) {
    std::lock_guard lock(mutex_);
    startFailure_ = std::move(message);
}

std::optional<std::string> ScriptedCaptureSystem::takeStartFailure() {
    std::lock_guard lock(mutex_);
    auto failure = std::move(startFailure_);
    // A moved-from optional still holds a value, so without this reset later starts would fail
    // too.
    startFailure_.reset();
    return failure;
}

std::vector<ScriptedCaptureEngine*> ScriptedCaptureSystem::engines() const {
    std::lock_guard lock(mutex_);
    return engines_;
}

ScriptedCaptureEngine* ScriptedCaptureSystem::lastEngine() const {
    std::lock_guard lock(mutex_);
    // The newest engine still alive, which is not always the last one made.
    return engines_.empty() ? nullptr : engines_.back();
}

int ScriptedCaptureSystem::engineCount() const {
    std::lock_guard lock(mutex_);
    return made_;
}

void ScriptedCaptureSystem::forget(ScriptedCaptureEngine* engine) {
    std::lock_guard lock(mutex_);
    // The remaining engines keep their order, which lastEngine() relies on.
    engines_.erase(std::remove(engines_.begin(), engines_.end(), engine), engines_.end());
}

}  // namespace murmelo
