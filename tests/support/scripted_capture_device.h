#pragma once

#include "platform/audio_recording/capture_device.h"
#include "tests/support/wait_scale.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tandro::test {

// A sound device that follows a script, for the capture source's reading
// thread: it opens at once (or fails with `openFailure`), answers
// `readsBeforeHanging` reads with a tone, and then its read does not return
// until `release` - a device or sound server that stopped answering. With
// `hangOnClose` its close does the same. Made by `factory()`, one device per
// run, all sharing this script (held by a shared_ptr, so it outlives their
// threads); the test watches what they do through it.
class ScriptedCaptureDevice : public std::enable_shared_from_this<ScriptedCaptureDevice> {
public:
    std::optional<std::string> openFailure;
    int readsBeforeHanging = -1;  // never hangs when negative
    bool hangOnClose = false;
    double latency = 0.0;  // the input latency the devices report, in seconds

    // Lets every read and close that waits, and every later one, return.
    // Reads answer "stopped delivering" from then on.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

    // What the devices did so far.
    struct State {
        int opens = 0;
        int reads = 0;   // answered with samples
        int closes = 0;  // returned
        int hanging = 0; // reads or closes that do not return, now
        std::optional<std::thread::id> closedOn;
    };
    State state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }

    // Waits until `done` answers true of the state, or a generous limit passes.
    bool waitUntil(const std::function<bool(const State&)>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, scaledWait(limit), [&] { return done(state_); });
    }

    std::function<std::unique_ptr<CaptureDevice>()> factory() {
        return [self = shared_from_this()] { return std::make_unique<Device>(self); };
    }

private:
    class Device : public CaptureDevice {
    public:
        explicit Device(std::shared_ptr<ScriptedCaptureDevice> script) : script_(std::move(script)) {}
        bool open(std::string& failure) override { return script_->open(failure); }
        bool read(float* buffer, unsigned long frames, std::string& failure) override {
            return script_->read(buffer, frames, failure);
        }
        void close() override { script_->close(); }
        double latencySeconds() const override { return script_->latency; }

    private:
        std::shared_ptr<ScriptedCaptureDevice> script_;
    };

    bool open(std::string& failure) {
        std::lock_guard lock(mutex_);
        ++state_.opens;
        changed_.notify_all();
        if (!openFailure) return true;
        failure = *openFailure;
        return false;
    }

    bool read(float* buffer, unsigned long frames, std::string& failure) {
        std::unique_lock lock(mutex_);
        if (readsBeforeHanging >= 0 && state_.reads >= readsBeforeHanging) hang(lock);
        if (released_) {
            failure = "the scripted device stopped";
            return false;
        }
        for (unsigned long i = 0; i < frames; ++i) {
            buffer[i] = 0.5f * float(std::sin(2.0 * 3.14159265358979 * 440.0 * double(phase_++) / 48000.0));
        }
        ++state_.reads;
        changed_.notify_all();
        return true;
    }

    void close() {
        std::unique_lock lock(mutex_);
        if (hangOnClose) hang(lock);
        ++state_.closes;
        state_.closedOn = std::this_thread::get_id();
        changed_.notify_all();
    }

    void hang(std::unique_lock<std::mutex>& lock) {
        ++state_.hanging;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        --state_.hanging;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool released_ = false;
    State state_;
    long long phase_ = 0;
};

// Releases a script when the test leaves its scope, however it leaves: a
// device hanging in its close keeps the process's sound system for itself.
class ReleaseAtEnd {
public:
    explicit ReleaseAtEnd(std::shared_ptr<ScriptedCaptureDevice> device) : device_(std::move(device)) {}
    ~ReleaseAtEnd() { device_->release(); }
    ReleaseAtEnd(const ReleaseAtEnd&) = delete;
    ReleaseAtEnd& operator=(const ReleaseAtEnd&) = delete;

private:
    std::shared_ptr<ScriptedCaptureDevice> device_;
};

}  // namespace tandro::test
