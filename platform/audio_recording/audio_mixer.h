#pragma once

#include "platform/audio_recording/microphone_timeline.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace tandro {

// Mixes what the computer plays (the output's monitor) into the microphone's
// samples, for a recording of both sides of a call.
//
// Every piece of either stream comes with the capture time of its first
// sample (see AudioCaptureSource), and the streams are paired by those times,
// never by when the pieces arrived. The microphone is the recording's clock:
// every microphone sample gives one output sample, `targetDelay` later, mixed
// with the monitor's audio of the same capture time. The monitor runs on a
// clock of its own, at its own rate and in uneven pieces, so its samples wait
// in a ring and are resampled onto the microphone's clock. The two clocks
// drift apart (a few tens of parts per million is common); the resampling
// ratio follows the two streams' sample counts against their capture times,
// and is nudged so that the monitor's read position stays `targetDelay` behind
// the microphone's latest capture time: the two sides stay in step however
// long the recording runs, and a microphone whose pieces are held up and then
// come in a burst finds the monitor's audio of their time waiting in the ring.
// A monitor held up in turn is waited for (`monitorWait`): the microphone's
// pieces wait, in order, until the monitor's audio of their time has come, so
// both go in at their place; what the monitor has not delivered of a piece's
// time once the microphone has run on for that long is silence, and each such
// stretch is counted with its length (`monitorGaps`).
// Where the microphone's pieces go (in order, after a gap, into a stall's
// silence) is MicrophoneTimeline's judgement; this class carries it out: a
// gap, or a stall (the microphone has delivered nothing while the monitor ran
// on for longer than the ring holds, `maxBacklog`), is silence for the
// microphone mixed with the monitor's audio of that time, handed out as the
// monitor goes on (by `addMonitor`), so the recording keeps the meeting's time
// and the other side's audio however long the microphone is gone. A monitor
// whose capture times jump (its stream began anew) gets silence of the jump
// in the ring, so its samples keep their times too. A mixer begun at the
// recording's start (`begin`) keeps both streams' time from there, whatever
// the microphone does: a microphone that delivers nothing at first, for a
// while or at all has silence in its place with the monitor's audio of that
// time (a gap ahead of its first piece, a stall once the monitor runs on past
// the backlog, and at the stop, `flush`, whatever is still missing up to it).
// One not begun starts with the microphone's first piece; the monitor's audio
// before that piece is dropped beyond the backlog. The rates are
// measured over the last two minutes or so, so a disturbance leaves no lasting
// error in the ratio. The sum passes a limiter: its gain comes down quickly
// when the sum goes past `threshold` and recovers slowly, and the little that
// gets past it is bent smoothly under `ceiling`, which leaves room for the
// overshoot of a lossy encoder (the decoded file stays below full scale).
//
// Not thread-safe: the caller serialises `addMonitor` and `mix`. Capture times
// are seconds on one steady clock shared by both streams.
class AudioMixer {
public:
    struct Settings {
        double outputRate = 48000.0;   // the microphone's rate, which the output keeps
        double monitorRate = 48000.0;
        double targetDelay = 0.08;     // seconds of monitor audio held against uneven delivery
        double maxDelay = 0.5;         // more than this held: the oldest is dropped down to the target
        // Most monitor audio held for a late microphone (its hold-ups on a busy machine or sound
        // server last seconds, rarely tens of them); a microphone that delivers nothing for longer
        // is taken as stalled. 30 s at 48 kHz is 5.8 MB, allocated once.
        double maxBacklog = 30.0;
        // Longest a microphone piece waits for the monitor's audio of its time (the monitor's
        // reading thread held up on a busy machine); the monitor's audio that comes later than
        // that is left out, silence in its place. 0: pieces are mixed as they come.
        double monitorWait = 0.0;
        float threshold = 0.7f;        // the limiter lowers the gain of sums louder than this
        float ceiling = 0.85f;         // no output sample reaches this magnitude (about -1.4 dBFS)
        double attack = 0.001;         // seconds for the limiter's gain to come down by about two thirds
        double release = 0.1;          // seconds for it to recover by about two thirds
    };

    explicit AudioMixer(Settings settings);
    AudioMixer() : AudioMixer(Settings{}) {}

    const Settings& settings() const { return settings_; }

    // The recording starts at capture time `at` for both streams: the output's first sample is
    // the audio of `targetDelay` before it (the microphone is held back that long: silence, as a
    // mixer not begun starts with), and from there on every moment is in the output, whether or
    // not either stream delivers it. Call it before the first piece of either stream; does
    // nothing after.
    void begin(double at);

    // Queues monitor samples, the first captured at `capturedAt`. When the microphone has
    // delivered nothing for longer than the backlog holds, appends to `out` the
    // oldest monitor audio mixed with silence for it.
    void addMonitor(const float* samples, std::size_t count, double capturedAt, std::vector<float>& out);
    // Takes `count` microphone samples, the first captured at `capturedAt`, and appends to
    // `out` what can be mixed now: usually `count` samples (`targetDelay` behind); more
    // after a gap, whose time is kept as silence; fewer when some of their time was
    // filled with silence already (they are left out). With a `monitorWait`, pieces whose
    // time the monitor has not delivered yet wait for it (up to that long); `addMonitor`
    // mixes them once it has.
    void mix(const float* microphone, std::size_t count, double capturedAt, std::vector<float>& out);
    // The monitor delivers nothing for now (it failed, or there is none): the microphone's
    // pieces are mixed as they come, with silence for it, until it delivers again. Mixes the
    // pieces waiting for it into `out`.
    void monitorAbsent(std::vector<float>& out);
    // Mixes the monitor's audio that came while the microphone delivered nothing (with
    // silence for it: the meeting's time up to now stays in the recording), and the
    // samples held back for `targetDelay`; appends them to `out`. `stoppedAt`, the capture
    // time at which the recording stops: when the microphone's time (begun, or since its
    // first piece) lags it by more than `maxDelay`, silence for it goes in up to there, with
    // whatever the monitor has of that time; a meeting in which neither stream delivered
    // keeps its length. Silence since the microphone's last piece counts as a gap.
    // Appends about `most` samples at a time at most (hours in which nothing came are not one
    // buffer), and answers whether there is more: call it again, with the same `stoppedAt`,
    // until it answers false.
    bool flush(std::vector<float>& out, std::optional<double> stoppedAt = std::nullopt,
               std::size_t most = std::numeric_limits<std::size_t>::max());
    // The microphone will deliver nothing more (it could not be opened, or there is none): from
    // now on the monitor's audio is mixed with silence for it as it comes (`targetDelay` behind
    // it), not held back for a microphone that may come late. Call it instead of `mix`.
    void microphoneGone();

    // Seconds of monitor audio waiting now.
    double monitorDelay() const;
    // Monitor samples taken per output sample now (monitorRate / outputRate when the clocks agree).
    double step() const { return step_; }
    // Output samples in which the limiter pulled the gain down.
    std::int64_t limitedSamples() const { return limitedSamples_; }
    // Microphone samples `mix` holds back to pair them with the monitor: the last ones it was
    // given come out only when this many more have followed.
    std::size_t heldBackSamples() const { return microphoneDelay_.size(); }
    // Monitor samples the ring holds at most (fixed when the mixer is made), and those unread now.
    std::size_t monitorCapacity() const { return ring_.size(); }
    std::size_t monitorBacklog() const;
    // Monitor samples dropped unread because the backlog passed `maxBacklog` before the microphone's first piece.
    std::int64_t droppedMonitorSamples() const { return droppedMonitor_; }
    // Microphone samples taken as lost: its capture times jumped past them.
    std::int64_t lostMicrophoneSamples() const { return timeline_.lost(); }
    // Microphone samples filled with silence while it delivered nothing for longer than the backlog holds.
    std::int64_t filledMicrophoneSamples() const { return timeline_.filled(); }
    // Times the microphone delivered nothing for longer than the backlog holds (counted when each began).
    std::int64_t stalls() const { return timeline_.stalls(); }
    // Times a gap of the microphone was kept as silence (counted when it was back), and the length
    // of the last one in output samples (filled while it was gone, and taken as lost on its return).
    std::int64_t gaps() const { return timeline_.gaps(); }
    std::int64_t lastGapSamples() const { return timeline_.lastGap(); }
    // Microphone samples left out because their time had already been filled with silence.
    std::int64_t droppedMicrophoneSamples() const { return timeline_.dropped(); }
    // Times the monitor's audio was missing from the output (it came too late, or its times jumped
    // past audio that never came), counted when it was back or at the end of a flush, and the
    // length of the last one in output samples.
    std::int64_t monitorGaps() const { return monitorGaps_; }
    std::int64_t lastMonitorGapSamples() const { return lastMonitorGap_; }
    // Microphone samples waiting for the monitor's audio of their time.
    std::size_t waitingSamples() const { return waitingSamples_; }
    // The capture time just after the output's last sample (`targetDelay` behind the
    // microphone's time until a flush has handed on what was held back).
    double outputEnd() const;

private:
    // A rate measured from sample counts against capture times, over the last
    // kMarks marks (a mark every kMarkEvery seconds), and only at pieces that
    // come at the stream's usual pace: a stream whose times jumped (samples
    // lost on the way) is measured afresh.
    struct RateMeter {
        static constexpr int kMarks = 9;
        static constexpr double kMarkEvery = 15.0;
        struct Mark {
            double time = 0.0;       // the capture time at the end of the piece, at the usual pace
            std::int64_t count = 0;  // samples up to and including that piece
        };
        explicit RateMeter(double nominal) : nominal(nominal) {}
        double nominal;
        Mark marks[kMarks];
        int used = 0;
        int newest = 0;
        std::int64_t count = 0;
        bool paceSet = false;
        double pace = 0.0;         // the stream's usual offset: capture time less count / nominal, its least lately
        double lastTime = 0.0;
        Mark steady;               // the last piece that came at the usual pace
        double steadyPace = 0.0;   // the pace then
        void add(std::size_t samples, double end);
        const Mark& oldest() const { return used < kMarks ? marks[0] : marks[(newest + 1) % kMarks]; }
        double span() const { return used == 0 ? 0.0 : steady.time - oldest().time; }
        double rate() const { return double(steady.count - oldest().count) / span(); }
    };

    struct Piece {
        std::vector<float> samples;
        double capturedAt = 0.0;
    };

    double available() const { return double(written_) - position_; }
    // Mixes the microphone's piece now (see `mix`).
    void mixPiece(const float* microphone, std::size_t count, double capturedAt, std::vector<float>& out);
    // Mixes the waiting pieces whose time the monitor has delivered, or that waited too long (all when `all`).
    void mixWaiting(bool all, std::vector<float>& out);
    // A stretch without the monitor's audio is over: counted as one gap.
    void endMonitorGap();
    // Monitor sample `index`: silence once dropped, or before the first.
    float monitorAt(std::int64_t index) const;
    // Appends `count` monitor samples to the ring (silence when `samples` is null).
    void writeMonitor(const float* samples, std::size_t count);
    void updateStep();
    float nextMonitorSample();
    float softLimit(float sample) const;
    // Mixes `count` microphone samples (silence when `microphone` is null) with the
    // monitor and appends them to `out`; `awaited` monitor samples lie beyond the
    // capture time of the microphone's last sample given (negative: the monitor is behind it).
    // `keepPlace`: the monitor's backlog is not weighed (filling for a stalled microphone, or flushing).
    void mixNow(const float* microphone, std::size_t count, double awaited, bool keepPlace, std::vector<float>& out);
    // Silence for `count` microphone samples that never came (a gap or a stall), mixed with the
    // monitor's audio of their time, in steps of kStep.
    void mixSilence(std::int64_t count, std::vector<float>& out);
    // Before silence is mixed for the microphone from its capture time `at` on: a read position
    // that lost its time (the monitor ran dry, or nothing was read yet) is put at the monitor's
    // audio of that time, `targetDelay` behind it as the microphone's samples are, unless it is
    // past it already.
    void resumeReading(double at);

    Settings settings_;
    MicrophoneTimeline timeline_;
    std::vector<float> ring_;    // monitor sample i is at i % size while it is among the last size written
    std::int64_t written_ = 0;   // monitor samples received
    double position_ = 0.0;      // read position, in monitor samples since the first
    bool monitorStarted_ = false;
    double monitorEnd_ = 0.0;    // the capture time just after the monitor's last sample
    std::int64_t droppedMonitor_ = 0;
    bool primed_ = false;        // the buffer reached the target since the last underrun
    double smoothedDelay_ = 0.0;
    double step_ = 1.0;
    RateMeter microphoneRate_;
    double base_ = 1.0;          // the measured ratio of the rates, last time both could be measured
    RateMeter monitorRate_;
    float gain_ = 1.0f;
    float releaseCoefficient_ = 0.0f;
    float attackStep_ = 1.0f;
    std::int64_t limitedSamples_ = 0;
    std::vector<float> microphoneDelay_;  // a ring of targetDelay's worth of microphone samples
    std::size_t delayIndex_ = 0;
    bool microphoneGone_ = false;  // the monitor's audio goes out as it comes
    bool flushing_ = false;        // a flush has begun and answered that there is more
    std::int64_t flushFill_ = 0;   // silence still to fill for the microphone in that flush
    bool flushedHeldBack_ = false; // a flush handed on the samples held back for `targetDelay`
    std::vector<Piece> waiting_;   // microphone pieces waiting for the monitor, oldest first
    std::size_t waitingSamples_ = 0;
    double microphoneLatest_ = 0.0;  // the capture time just after the microphone's last piece given
    bool monitorAbsent_ = false;     // no monitor audio is waited for, nor missed
    bool monitorDelivered_ = false;  // a piece of the monitor has come
    std::int64_t monitorGapSoFar_ = 0;  // output samples without the monitor's audio since it was last read
    std::int64_t monitorGaps_ = 0;
    std::int64_t lastMonitorGap_ = 0;
};

}  // namespace tandro
