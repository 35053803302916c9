/*
 * Wraps another capture source and forwards each call to it, stepping in only at setSink. There
 * the caller's sink is put inside one that passes the samples on and then adds their number to
 * `delivered`, which a test can read while audio flows.
 */
#pragma once

#include "platform/audio_recording/audio_capture_source.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace tandro::test {

// A capture source that counts the samples it delivers to the recording, so a
// test's timers can follow the audio.
class CountingCaptureSource : public AudioCaptureSource {
public:
    explicit CountingCaptureSource(std::shared_ptr<AudioCaptureSource> inner) : inner_(std::move(inner)) {}
    double sampleRate() const override { return inner_->sampleRate(); }
    void start() override { inner_->start(); }
    void stop() override { inner_->stop(); }
    bool isRunning() const override { return inner_->isRunning(); }
    double inputLatency() const override { return inner_->inputLatency(); }
    void setSink(const void* owner, Sink sink) override {
        // The inner source holds a lambda that captures `this`, so this object must outlive the
        // sink's use: clear the sink first.
        inner_->setSink(owner, [this, sink = std::move(sink)](const float* samples, std::size_t count, double capturedAt) {
            sink(samples, count, capturedAt);
            // Added after the sink returns, so samples counted have already been handed over.
            // Stopping or restarting doesn't reset the total.
            delivered += static_cast<std::int64_t>(count);
        });
    }
    void clearSink(const void* owner) override { inner_->clearSink(owner); }
    void setFailureHandler(FailureHandler handler) override { inner_->setFailureHandler(std::move(handler)); }
    std::string systemAudioFailure() const override { return inner_->systemAudioFailure(); }
    std::string microphoneFailure() const override { return inner_->microphoneFailure(); }
    std::string interruption() const override { return inner_->interruption(); }

    std::shared_ptr<AudioCaptureSource> inner() const { return inner_; }
    std::atomic<std::int64_t> delivered{0};

private:
    std::shared_ptr<AudioCaptureSource> inner_;
};

}  // namespace tandro::test
