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
// microphone's samples of the same time rather than being skipped. The sum
// passes a limiter: its gain comes down quickly when the sum goes past
// `threshold` and recovers slowly, and the little that gets past it is bent
// smoothly under `ceiling`, so nothing clips.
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
        float threshold = 0.8f;        // the limiter lowers the gain of sums louder than this
        float ceiling = 0.97f;         // no output sample reaches this magnitude
        double attack = 0.001;         // seconds for the limiter's gain to come down by about two thirds
        double release = 0.1;          // seconds for it to recover by about two thirds
    };

    explicit AudioMixer(Settings settings);
    AudioMixer() : AudioMixer(Settings{}) {}

    const Settings& settings() const { return settings_; }

    // Queues monitor samples that arrived at `arrival`.
    void addMonitor(const float* samples, std::size_t count, double arrival);
    // Mixes `count` microphone samples that arrived at `arrival` with the monitor
    // audio of the same time; writes `count` samples to `out` (may be `microphone`).
    void mix(const float* microphone, std::size_t count, double arrival, float* out);

    // Seconds of monitor audio waiting now.
    double monitorDelay() const;
    // Monitor samples taken per output sample now (monitorRate / outputRate when the clocks agree).
    double step() const { return step_; }
    // Output samples in which the limiter pulled the gain down.
    std::int64_t limitedSamples() const { return limitedSamples_; }
    // Microphone samples `mix` holds back to pair them with the monitor: the last ones it was
    // given come out only when this many more have followed.
    std::size_t heldBackSamples() const { return microphoneDelay_.size(); }

private:
    // A rate measured from sample counts against arrival times.
    struct RateMeter {
        bool started = false;
        double firstArrival = 0.0;
        double lastArrival = 0.0;
        std::int64_t countAtFirst = 0;  // samples that came with the first piece (not timed by it)
        std::int64_t count = 0;
        void add(std::size_t samples, double arrival);
        double span() const { return lastArrival - firstArrival; }
        double rate() const { return double(count - countAtFirst) / span(); }
    };

    double available() const { return double(buffer_.size() - start_) - position_; }
    // Monitor samples held for the microphone samples still on their way
    // (how far the microphone's delivery is behind its usual pace).
    double awaitedByMicrophone(double arrival);
    void updateStep();
    float nextMonitorSample();
    float softLimit(float sample) const;
    void compact();

    Settings settings_;
    std::vector<float> buffer_;  // monitor samples; those before start_ are used up
    std::size_t start_ = 0;
    double position_ = 0.0;      // read position past start_, in monitor samples
    bool primed_ = false;        // the buffer reached the target since the last underrun
    double smoothedDelay_ = 0.0;
    double step_ = 1.0;
    RateMeter microphoneRate_;
    // The microphone's usual lateness: arrival time minus the time its samples
    // so far cover, at its lowest lately (see awaitedByMicrophone).
    bool microphonePaceSet_ = false;
    double microphonePace_ = 0.0;
    double lastMicrophoneArrival_ = 0.0;
    RateMeter monitorRate_;
    float gain_ = 1.0f;
    float releaseCoefficient_ = 0.0f;
    float attackStep_ = 1.0f;
    std::int64_t limitedSamples_ = 0;
    std::vector<float> microphoneDelay_;  // a ring of targetDelay's worth of microphone samples
    std::size_t delayIndex_ = 0;
};

}  // namespace tandro
