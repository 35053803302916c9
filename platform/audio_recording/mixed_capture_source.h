#pragma once

#include "platform/audio_recording/audio_capture_source.h"
#include "platform/audio_recording/audio_mixer.h"
#include "platform/audio_recording/capture_sink_slot.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tandro {

// The microphone with what the computer plays mixed in: one capture source
// for a meeting that records both sides of a call.
//
// The microphone sets the pace and the rate; each of its pieces is mixed with
// the monitor's audio of the same capture time (see AudioMixer) and handed to
// the sink, with the microphone's capture time of the output's first sample.
// The recording's time starts at `start` for both sides, whatever the
// microphone does: one that delivers nothing at first has silence in its place
// (ahead of its first piece, which goes in at its capture time), one that
// delivers nothing at all leaves the monitor's audio from the start on, and a
// stop keeps the time up to it even when neither side delivered.
// A microphone that delivers nothing for longer than the mixer's backlog holds
// (a stalled or suspended device) leaves silence in its place while the
// monitor's audio goes on to the sink in real time, from the monitor's thread;
// deliveries from the two threads are kept in order. Each such stall is logged
// once when it begins, and each gap kept as silence once when the microphone
// is back, or at the stop when it is not. A microphone held up for longer than
// the mixer's backlog holds (see AudioMixer::Settings::maxBacklog) has the
// audio of the time already filled left out, and the log says how much, once. The monitor is a companion
// only: when it cannot start, ends while the recording runs, or waits for an
// output to record from, the microphone goes on alone and `systemAudioFailure`
// says why, until the monitor delivers again; only the microphone's failures
// reach the failure handler.
// A microphone that cannot be used (its start throws, or it fails before its
// first piece: it could not be opened, or it is no microphone) leaves the
// monitor alone: its audio goes to the sink as it comes, with silence for the
// microphone, and `microphoneFailure` says why; only when the monitor cannot
// record either does the microphone's failure end the recording (thrown by a
// start that knows it at once, else told to the failure handler).
// A recording of the microphone alone has, in place of the monitor, a source
// of silence that only keeps the time (`OtherSide::none`): the microphone's
// time is kept as in a mixed recording, and a microphone that cannot be used
// fails the recording.
class MixedCaptureSource : public AudioCaptureSource {
public:
    // Seconds on the steady clock of the capture times, read when the recording starts and stops.
    using Clock = std::function<double()>;
    // What the monitor is: the other side of a call (the computer's sound), or silence that
    // only keeps the meeting's time for a microphone recorded alone.
    enum class OtherSide { computerSound, none };

    // The two sources' capture times must be on one steady clock, `clock` (the steady clock when empty).
    MixedCaptureSource(std::shared_ptr<AudioCaptureSource> microphone, std::shared_ptr<AudioCaptureSource> monitor,
                       AudioMixer::Settings mixing = {}, Clock clock = {},
                       OtherSide otherSide = OtherSide::computerSound);
    ~MixedCaptureSource() override;
    MixedCaptureSource(const MixedCaptureSource&) = delete;
    MixedCaptureSource& operator=(const MixedCaptureSource&) = delete;

    double sampleRate() const override { return microphone_->sampleRate(); }
    // Starts the microphone, then the monitor; the recording's time starts now (at the first
    // start). Throws the microphone's failure when it cannot start and nothing else can be
    // recorded. Does nothing while started.
    void start() override;
    // Stops both; the recording's time ends now: what either side did not deliver of it is silence.
    void stop() override;
    // The microphone's: the computer's sound is mixed in as the microphone's samples arrive.
    double inputLatency() const override;
    bool isRunning() const override { return started_ && !failed_; }
    void setSink(const void* owner, Sink sink) override { slot_.set(owner, std::move(sink)); }
    void clearSink(const void* owner) override { slot_.clear(owner); }
    void setFailureHandler(FailureHandler handler) override { slot_.setFailureHandler(std::move(handler)); }

    // Why the computer's output is not in the recording; empty while it is.
    std::string systemAudioFailure() const override;
    // Why the microphone is not in the recording (it could not be used, or it waits for an input
    // to record from: its interruption); empty while it is.
    std::string microphoneFailure() const override;
    // Seconds of monitor audio held back for the mix now.
    double monitorDelay() const;

private:
    void takeMicrophone(const float* samples, std::size_t count, double capturedAt);
    void takeMonitor(const float* samples, std::size_t count, double capturedAt);
    void monitorFailed(const std::string& reason);
    void microphoneFailed(const std::string& reason);
    // Under mixerLock_: the microphone cannot be used, and the monitor cannot record (or is none).
    bool nothingToRecord() const;
    // Under mixerLock_: why, in words for the user (the microphone's failure, and the monitor's).
    std::string nothingToRecordReason() const;
    // Tells the failure handler, once, that neither side can be recorded.
    void reportNothingToRecord();
    // Mixes and hands on the microphone samples the mixer still holds back, and silence for
    // what the microphone did not deliver up to `stoppedAt`.
    void deliverHeldBack(double stoppedAt);
    // Hands `mixed_` to the sink (with deliveryLock_ held) and logs what the mixer's counters say began or ended.
    void deliverMixed(std::int64_t stallsBefore, std::int64_t gapsBefore);
    // Logs, once, the microphone's audio left out since the last such line; resets the count.
    void logDropped(double backlog);

    std::shared_ptr<AudioCaptureSource> microphone_;
    std::shared_ptr<AudioCaptureSource> monitor_;
    Clock clock_;
    // Taken before mixerLock_ by whoever mixes and delivers, and held through the delivery, so the
    // sink gets the output of the two threads in the order it was mixed.
    std::mutex deliveryLock_;
    OtherSide otherSide_;
    std::atomic<bool> started_{false};
    std::atomic<bool> failed_{false};  // the failure handler was told that nothing can be recorded
    // Guards mixer_, systemAudioFailure_, microphoneFailure_, microphoneDelivered_ and starting_.
    mutable std::mutex mixerLock_;
    AudioMixer mixer_;
    std::string systemAudioFailure_;
    std::string microphoneFailure_;     // the microphone cannot be used: why (the mixer knows it is gone)
    bool microphoneDelivered_ = false;  // a piece of the microphone has come since the start
    bool starting_ = false;             // within start: a failure found is thrown, not reported
    std::vector<float> mixed_;  // guarded by deliveryLock_
    // The recording's time has started (at the first start), and the capture time of the next
    // output sample; guarded by deliveryLock_.
    bool outputTimed_ = false;
    double outputAt_ = 0.0;
    std::int64_t droppedStretch_ = 0;  // microphone samples left out and not yet logged; guarded by deliveryLock_
    bool holdingBack_ = false;  // started and not yet stopped: the mixer holds microphone samples
    CaptureSinkSlot slot_;
};

}  // namespace tandro
