#pragma once

#include "platform/audio_recording/audio_capture_source.h"
#include "platform/audio_recording/capture_device.h"
#include "platform/audio_recording/capture_sink_slot.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace tandro {

// The default audio input through PortAudio: one mono float stream at 48 kHz,
// read by a thread of its own (blocking reads), which delivers to the sink.
//
// The device is opened, read and closed on that thread only: a sound device or
// server that stops answering holds that thread, never the caller. `start`
// returns at once; `stop` returns at once too, after which nothing more is
// delivered, and the thread closes the device when its read comes back. A
// device that is still not closed `closeLimit` after the stop is given up:
// its thread is left to end whenever the device answers, the reason is logged
// (`kNotClosedReason`), and a later start that cannot get the sound system
// within the same limit fails with `kStillClosingReason`. Opening and closing
// are one at a time in the process (PortAudio's set-up and tear-down are
// process-wide). A device that cannot be opened, or stops delivering, is
// reported to the failure handler; one that cannot be opened is named as the
// sound server names it, with the cause in plain words. Input the device lost in an overflow, or
// never delivered (a stalled or suspended device), is logged and delivered as
// silence of the lost length, as the clock measures it, before the samples that
// follow it: the gap keeps its length in the recording. Input that only came
// late (the reader or the sound server held up, then delivering what it held)
// is no gap: every sample is delivered once, in order (see CaptureGapJudge,
// which holds the samples back while that is not yet known). Each piece is
// stamped with its capture time (see CaptureClock, less the device's input
// latency): the samples of a hold-up keep their true times however late they
// are read, and a gap moves the times of what follows by its length. A first
// read that came late (frames waiting behind it, or reads after it coming
// faster than real time) has its samples held back until the reader has
// caught up, so that they too are stamped with the input's usual lateness,
// not with the first read's. The thread holds nothing of the source, so the
// source may go away while its last device is still closing.
class PortAudioCaptureSource : public AudioCaptureSource {
public:
    static constexpr double kSampleRate = 48000.0;
    static constexpr unsigned long kFramesPerRead = 480;  // 10 ms
    // Generous: opening the default input makes PortAudio probe every sound
    // system, which takes seconds on a slow machine.
    static constexpr std::chrono::milliseconds kCloseLimit{20000};
    static constexpr const char* kNotClosedReason =
        "The microphone did not close after the recording stopped and was let go; the sound system may not be "
        "answering.";
    static constexpr const char* kStillClosingReason =
        "Could not start recording from the microphone: the sound system has not released the previous input "
        "(it may not be answering).";

    using DeviceFactory = std::function<std::unique_ptr<CaptureDevice>()>;
    // Seconds on a steady clock, read on the reading thread after each read; the capture times are on it.
    using Clock = std::function<double()>;

    // Which default input is taken: whatever it is, or only a microphone. A recording that has the
    // default output's monitor as the other side of a call takes only a microphone: where there is
    // none, the sound server's default input is that monitor, and it is refused (reported to the
    // failure handler) instead of recording the same sound twice.
    enum class Input { any, microphoneOnly };

    explicit PortAudioCaptureSource(Input use = Input::any);
    // Reads from the devices `makeDevice` makes, one per run, instead of PortAudio's default input.
    // `clock` times the reads (a steady clock when empty).
    explicit PortAudioCaptureSource(DeviceFactory makeDevice, std::chrono::milliseconds closeLimit = kCloseLimit,
                                    Clock clock = {});
    ~PortAudioCaptureSource() override;
    PortAudioCaptureSource(const PortAudioCaptureSource&) = delete;
    PortAudioCaptureSource& operator=(const PortAudioCaptureSource&) = delete;

    double sampleRate() const override { return kSampleRate; }
    // Starts opening the device and returns; never throws for the device.
    void start() override;
    // Ends the run and returns without waiting for the device; the samples the
    // run holds back (see CaptureGapJudge) go to the sink first, as they are.
    void stop() override;
    bool isRunning() const override;
    // Answers whether every run's thread, of every source, has closed its device (or never opened
    // one) by `deadline`. For the process's exit, which unloads the sound libraries: a device
    // being opened or closed meanwhile loads and unloads their plugins.
    static bool waitForDevicesClosed(std::chrono::steady_clock::time_point deadline);
    // The opened device's input latency (0 until it is open).
    double inputLatency() const override;
    void setSink(const void* owner, Sink sink) override { slot_->set(owner, std::move(sink)); }
    void clearSink(const void* owner) override { slot_->clear(owner); }
    void setFailureHandler(FailureHandler handler) override { slot_->setFailureHandler(std::move(handler)); }

private:
    struct Run;

    // Ends the current run; `handOnHeld`: its held-back samples go to the sink first.
    void endRun(bool handOnHeld);

    // The reading thread of one run; it holds the run's shared parts, nothing of the source.
    static void readUntilStopped(const std::shared_ptr<Run>& run, const std::shared_ptr<CaptureSinkSlot>& slot,
                                 const DeviceFactory& makeDevice, const Clock& clock,
                                 std::chrono::milliseconds limit);

    DeviceFactory makeDevice_;
    std::chrono::milliseconds closeLimit_;
    Clock clock_;
    std::shared_ptr<CaptureSinkSlot> slot_ = std::make_shared<CaptureSinkSlot>();
    mutable std::mutex runLock_;
    std::shared_ptr<Run> run_;  // the current run; guarded by runLock_
};

}  // namespace tandro
