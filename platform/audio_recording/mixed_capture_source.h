#pragma once

#include "platform/audio_recording/audio_capture_source.h"
#include "platform/audio_recording/audio_mixer.h"
#include "platform/audio_recording/capture_sink_slot.h"
#include "platform/audio_recording/clock_follower.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
// deliveries from the two threads are kept in order. The reading threads only
// mix (under a lock held that briefly): what is mixed is queued, and a writer
// thread of the recording hands it to the sink (an encoder writing a file)
// and writes the log lines, so neither reading thread waits for a file.
// The monitor's audio is placed by its capture time as the microphone's is: a
// microphone piece waits for the monitor's audio of its time (see
// AudioMixer::Settings::monitorWait, kMonitorWait here); only what the monitor
// never delivered in that time is silence, and each such stretch is logged
// with its length. The output's samples are counted on the capture times'
// steady clock (see ClockFollower), whatever the microphone's crystal does, so
// their times agree with pauses and notes. Each such stall is logged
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
    // Waits until all that was mixed so far has been handed to the sink.
    void waitUntilHandedOn();

    // Seconds a microphone piece waits for the computer's sound of its time, unless the settings say.
    static constexpr double kMonitorWait = 10.0;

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
    // What the mixer's counters were before a piece was mixed.
    struct Counters {
        std::int64_t stalls = 0;
        std::int64_t gaps = 0;
        std::int64_t monitorGaps = 0;
    };
    // Something to hand on: log lines, then samples (the first at `at`).
    struct Delivery {
        std::vector<std::string> lines;
        std::vector<float> samples;
        double at = 0.0;
    };

    // Under mixerLock_.
    Counters counters() const;
    // Mixes and hands on the microphone samples the mixer still holds back, and silence for
    // what the microphone did not deliver up to `stoppedAt`.
    void deliverHeldBack(double stoppedAt);
    // Under mixerLock_: queues `mixed_`, on the steady clock, with the log lines for what the
    // mixer's counters say began or ended (after `lines`); `last`: the stream ends.
    void queueMixed(const Counters& before, std::vector<std::string> lines = {}, bool last = false);
    // The writer thread: hands the queue to the sink, in order, until asked to stop and all is handed on.
    void handOn();
    // Under mixerLock_ (held by `lock`): waits until the queue is handed on.
    void waitForQueue(std::unique_lock<std::mutex>& lock);
    // Under mixerLock_: the line for the microphone's audio left out since the last one; resets the count.
    std::string droppedLine(double backlog);

    std::shared_ptr<AudioCaptureSource> microphone_;
    std::shared_ptr<AudioCaptureSource> monitor_;
    Clock clock_;
    // Held while the queue's next piece is handed to the sink (taken before mixerLock_).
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
    // Guarded by mixerLock_ from here on.
    std::vector<float> mixed_;
    std::deque<Delivery> queue_;  // mixed, not yet handed on
    bool handingOn_ = false;      // the writer is handing on a piece taken from the queue
    bool writerStops_ = false;    // the writer ends once the queue is handed on
    std::condition_variable queued_;    // something was queued, or the writer is to stop
    std::condition_variable handedOn_;  // the writer handed on a piece
    std::thread writer_;
    // The recording's time has started (at the first start), and the capture time of the next
    // output sample, counted on the steady clock by the follower.
    bool outputTimed_ = false;
    double outputAt_ = 0.0;
    std::optional<ClockFollower> follower_;
    std::int64_t droppedStretch_ = 0;  // microphone samples left out and not yet logged
    bool destroying_ = false;   // the destructor stops: what is queued is not handed on
    bool holdingBack_ = false;  // started and not yet stopped: the mixer holds microphone samples
    CaptureSinkSlot slot_;
};

}  // namespace tandro
