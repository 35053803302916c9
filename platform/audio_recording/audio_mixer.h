#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tandro {

// Mixes what the computer plays (the output's monitor) into the microphone's
// samples, for a recording of both sides of a call.
//
// The microphone is the recording's clock: every microphone sample gives one
// output sample, `targetDelay` later (the output lags the microphone by that
// much, so that both streams are paired by the time they arrived). The
// monitor arrives on a clock of its own,
// at its own rate and in uneven pieces, so its samples wait in a short buffer
// and are resampled onto the microphone's clock. The two clocks drift apart
// (a few tens of parts per million is common); the resampling ratio follows
// the two streams' sample counts against the common clock of their arrival
// times, and is nudged so the buffer holds `targetDelay` on average: the
// monitor stays at a fixed distance from the microphone however long the
// recording runs. A microphone that falls behind (its pieces held up, then
// delivered in a burst, as on a busy machine) does not count as the monitor
// running ahead: what the monitor delivered meanwhile waits for the
// microphone's samples of the same time rather than being skipped. Samples
// the microphone lost are not awaited: a source that knows how many it lost
// delivers silence of that length (the burst then brings it back to the
// clock), and a microphone that keeps its usual pace again while still behind
// it has lost them without saying (a stalled or suspended device): they count
// as silence of the length its arrival times say, mixed with the monitor's
// audio of that time, ahead of the pieces that came since. (While it is
// behind and it is not yet known which, its pieces wait in the mixer; should it
// then stop delivering, they are mixed as they are, ahead of the silence filled
// for it.) The
// monitor's backlog lives in a ring of `maxBacklog` seconds, allocated once;
// a microphone that has delivered before and then delivers nothing for longer
// than that is taken as stalled: the oldest monitor audio is mixed with
// silence for the microphone and handed out then (by `addMonitor`), so the
// recording keeps the meeting's time and the other side's audio however long
// the microphone is gone. Should the microphone then deliver the samples of
// that time after all (held up, not stalled), they are left out. Before the
// microphone's first piece, monitor audio beyond the backlog is dropped. The rates are measured over the last two minutes or so, so
// a disturbance leaves no lasting error in the ratio. The sum passes a
// limiter: its gain comes down quickly when the sum goes past `threshold` and
// recovers slowly, and the little that gets past it is bent smoothly under
// `ceiling`, which leaves room for the overshoot of a lossy encoder (the
// decoded file stays below full scale).
//
// Not thread-safe: the caller serialises `addMonitor` and `mix`. Arrival
// times are seconds on any steady clock shared by both streams.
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
        float threshold = 0.7f;        // the limiter lowers the gain of sums louder than this
        float ceiling = 0.85f;         // no output sample reaches this magnitude (about -1.4 dBFS)
        double attack = 0.001;         // seconds for the limiter's gain to come down by about two thirds
        double release = 0.1;          // seconds for it to recover by about two thirds
    };

    explicit AudioMixer(Settings settings);
    AudioMixer() : AudioMixer(Settings{}) {}

    const Settings& settings() const { return settings_; }

    // Queues monitor samples that arrived at `arrival`. When the microphone has
    // delivered nothing for longer than the backlog holds, appends to `out` the
    // oldest monitor audio mixed with silence for it.
    void addMonitor(const float* samples, std::size_t count, double arrival, std::vector<float>& out);
    // Takes `count` microphone samples that arrived at `arrival` and appends to
    // `out` what can be mixed now: usually `count` samples (`targetDelay` behind);
    // none while the microphone is behind its pace and may yet catch up; more
    // when it turned out to have lost samples, whose time is kept as silence.
    void mix(const float* microphone, std::size_t count, double arrival, std::vector<float>& out);
    // Mixes the pieces still waiting (as if the microphone stopped now), the
    // monitor's audio that came while the microphone delivered nothing (with
    // silence for it: the meeting's time up to now stays in the recording), and
    // the samples held back for `targetDelay`; appends them to `out`.
    void flush(std::vector<float>& out);

    // Seconds of monitor audio waiting now.
    double monitorDelay() const;
    // Monitor samples taken per output sample now (monitorRate / outputRate when the clocks agree).
    double step() const { return step_; }
    // Output samples in which the limiter pulled the gain down.
    std::int64_t limitedSamples() const { return limitedSamples_; }
    // Microphone samples `mix` holds back to pair them with the monitor: the last ones it was
    // given come out only when this many more have followed (pieces waiting while it is behind besides).
    std::size_t heldBackSamples() const { return microphoneDelay_.size(); }
    // Monitor samples the ring holds at most (fixed when the mixer is made), and those unread now.
    std::size_t monitorCapacity() const { return ring_.size(); }
    std::size_t monitorBacklog() const;
    // Monitor samples dropped unread because the backlog passed `maxBacklog` before the microphone's first piece.
    std::int64_t droppedMonitorSamples() const { return droppedMonitor_; }
    // Microphone samples taken as lost: the microphone kept its pace again without them.
    std::int64_t lostMicrophoneSamples() const { return lostMicrophone_; }
    // Microphone samples filled with silence while it delivered nothing for longer than the backlog holds.
    std::int64_t filledMicrophoneSamples() const { return filledMicrophone_; }
    // Times the microphone delivered nothing for longer than the backlog holds (counted when each began).
    std::int64_t stalls() const { return stalls_; }
    // Times a gap of the microphone was kept as silence (counted when it was back), and the length
    // of the last one in output samples (filled while it was gone, and taken as lost on its return).
    std::int64_t gaps() const { return gaps_; }
    std::int64_t lastGapSamples() const { return lastGap_; }
    // Microphone samples left out because their time had already been filled with silence.
    std::int64_t droppedMicrophoneSamples() const { return droppedMicrophone_; }

private:
    // A rate measured from sample counts against arrival times, over the last
    // kMarks marks (a mark every kMarkEvery seconds), and only at pieces that
    // come at the stream's usual pace: a stream held up and catching up in a
    // burst is not measured meanwhile, and one that lost samples without a
    // word (its pace jumped) is measured afresh.
    struct RateMeter {
        static constexpr int kMarks = 9;
        static constexpr double kMarkEvery = 15.0;
        struct Mark {
            double arrival = 0.0;    // when it came, or would have come at the usual pace
            std::int64_t count = 0;  // samples up to and including the piece that came then
        };
        explicit RateMeter(double nominal) : nominal(nominal) {}
        double nominal;
        Mark marks[kMarks];
        int used = 0;
        int newest = 0;
        std::int64_t count = 0;
        bool paceSet = false;
        double pace = 0.0;         // the stream's usual lateness (see AudioMixer::awaitedByMicrophone)
        double lastArrival = 0.0;
        Mark steady;               // the last piece that came at the usual pace
        double steadyPace = 0.0;   // the pace then
        void add(std::size_t samples, double arrival);
        const Mark& oldest() const { return used < kMarks ? marks[0] : marks[(newest + 1) % kMarks]; }
        double span() const { return used == 0 ? 0.0 : steady.arrival - oldest().arrival; }
        double rate() const { return double(steady.count - oldest().count) / span(); }
    };

    double available() const { return double(written_) - position_; }
    // Monitor sample `index`: silence once dropped, or before the first.
    float monitorAt(std::int64_t index) const;
    // Monitor samples held for the microphone samples still on their way
    // (how far the microphone's delivery is behind its usual pace).
    // `lost` is set to the samples it turned out to have lost (a stall), now counted as come.
    double awaitedByMicrophone(double arrival, std::int64_t& lost);
    void updateStep();
    float nextMonitorSample();
    float softLimit(float sample) const;
    // Mixes `count` microphone samples (silence when `microphone` is null) with the
    // monitor and appends them to `out`; `awaited` monitor samples are spoken for
    // by microphone samples not yet mixed.
    // `keepPlace`: the monitor's backlog is not weighed (filling for a stalled microphone, or flushing).
    void mixNow(const float* microphone, std::size_t count, double awaited, bool keepPlace, std::vector<float>& out);
    // Silence for `count` microphone samples that never came, mixed with the monitor's audio of their time
    // (where the read position stands), counted as filled and as owed should they come after all.
    void fillSilence(std::size_t count, std::vector<float>& out);
    // Mixes the pieces waiting while the microphone was behind, in steps of kStep, each weighed
    // with what follows it (`perSample` monitor samples per waiting sample, then `awaitedAfter`).
    void mixWaiting(double awaitedAfter, double perSample, bool keepPlace, std::vector<float>& out);
    // The microphone is back at its pace: a gap filled or lost meanwhile is complete.
    void endGap();

    Settings settings_;
    std::vector<float> ring_;    // monitor sample i is at i % size while it is among the last size written
    std::int64_t written_ = 0;   // monitor samples received
    double position_ = 0.0;      // read position, in monitor samples since the first
    std::int64_t droppedMonitor_ = 0;
    bool primed_ = false;        // the buffer reached the target since the last underrun
    double smoothedDelay_ = 0.0;
    double step_ = 1.0;
    RateMeter microphoneRate_;
    double base_ = 1.0;          // the measured ratio of the rates, last time both could be measured
    // The microphone's usual lateness: arrival time minus the time its samples
    // so far cover, at its lowest lately (see awaitedByMicrophone).
    bool microphonePaceSet_ = false;
    double microphonePace_ = 0.0;
    double lastMicrophoneArrival_ = 0.0;
    // Seconds of lateness the microphone's clock gains per second against the arrivals' (measured), and
    // the arrival up to which the pace has been carried on by it.
    double microphoneDrift_ = 0.0;
    double paceMovedAt_ = 0.0;
    // A stretch of pieces that all came while the microphone was behind its
    // pace: from when, and its least lateness.
    bool behindRun_ = false;
    double behindSince_ = 0.0;
    double behindLeast_ = 0.0;
    std::int64_t lostMicrophone_ = 0;
    std::vector<float> waiting_;   // the microphone's pieces of the current behind stretch, not yet mixed
    std::int64_t filledMicrophone_ = 0;
    std::int64_t owed_ = 0;        // filled samples whose microphone audio may still come (and is then left out)
    double owedSeen_ = 0.0;        // when the microphone was last behind, back from a gap, or delivering owed samples
    std::int64_t droppedMicrophone_ = 0;
    std::int64_t stalls_ = 0;
    bool stalled_ = false;         // filling for the microphone since its last piece at its pace
    std::int64_t gapSoFar_ = 0;    // samples filled or taken as lost in the current gap
    std::int64_t gaps_ = 0;
    std::int64_t lastGap_ = 0;
    RateMeter monitorRate_;
    float gain_ = 1.0f;
    float releaseCoefficient_ = 0.0f;
    float attackStep_ = 1.0f;
    std::int64_t limitedSamples_ = 0;
    std::vector<float> microphoneDelay_;  // a ring of targetDelay's worth of microphone samples
    std::size_t delayIndex_ = 0;
};

}  // namespace tandro
