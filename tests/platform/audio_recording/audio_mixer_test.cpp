#include "platform/audio_recording/audio_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

namespace tandro {
namespace {

// Two devices on clocks of their own, fed through the mixer in real time:
// each stream's signal is a function of the true time, each delivers pieces
// of its nominal size at its true rate, the monitor with an uneven delay.
// Every piece is stamped with the true time of its first sample (as a source
// stamps it from its device's clock); only the arrivals are uneven or late,
// and they decide nothing but the order in which pieces reach the mixer.
struct TwoClocks {
    double microphoneRate = 48000.0;
    double microphoneSkew = 1.0;  // true rate / nominal rate
    double monitorRate = 48000.0;
    double monitorSkew = 1.0;
    double monitorPiece = 0.01;   // seconds per monitor piece
    double monitorJitter = 0.0;   // each piece arrives up to this much late
    double microphoneJitter = 0.0;
    std::function<float(double)> microphoneSignal = [](double) { return 0.0f; };
    std::function<float(double)> monitorSignal = [](double) { return 0.0f; };
    // Monitor pieces due in this span of true time are never delivered.
    double monitorSilentFrom = -1.0;
    double monitorSilentTo = -1.0;
    // Microphone pieces due in these spans of true time do not come when due.
    enum class Outage {
        lostAndReported,  // lost; the source says how many, delivering silence of that length at the span's end
        lostUnreported,   // lost without a word (a stalled device): never delivered
        heldUp,           // held up and delivered in a burst at the span's end
    };
    Outage outage = Outage::lostAndReported;
    // A loss is said this long after the microphone is back (as the capture source tells a gap
    // only once the reads that follow show the audio is not coming): the silence and the pieces
    // of that time come then, in one burst.
    double reportDelay = 0.0;
    std::vector<std::pair<double, double>> microphoneOut;
    // The end of the span in which microphone time `due` is missing; none when it is not.
    std::optional<double> outageEnd(double due) const {
        for (const auto& [from, to] : microphoneOut) {
            if (due >= from && due < to) return to;
        }
        return std::nullopt;
    }
    // Microphone pieces due in these spans of true time come this much late (still in order).
    struct Late {
        double from;
        double to;
        double by;
    };
    std::vector<Late> microphoneLate;
    // Called after each microphone piece is mixed.
    std::function<void(const AudioMixer&)> afterPiece;

    // Runs for `seconds` of true time; answers the output.
    std::vector<float> run(AudioMixer& mixer, double seconds) const {
        std::mt19937 random(7);
        std::uniform_real_distribution<double> late(0.0, monitorJitter);
        std::uniform_real_distribution<double> micLate(0.0, microphoneJitter);
        double lastMicArrival = 0.0;
        std::int64_t lateFor = -1;  // the microphone piece whose lateness is drawn
        double micLateness = 0.0;
        const double micTrue = microphoneRate * microphoneSkew;
        const double monTrue = monitorRate * monitorSkew;
        const auto micPiece = static_cast<std::int64_t>(std::lround(microphoneRate * 0.01));
        const auto monPiece = static_cast<std::int64_t>(std::lround(monitorRate * monitorPiece));
        std::vector<float> output;
        output.reserve(std::size_t(seconds * micTrue) + 1);
        std::vector<float> piece;
        std::int64_t micSent = 0;
        std::int64_t monSent = 0;
        double monArrival = 0.0;  // arrival of the next monitor piece
        double lastMonArrival = 0.0;
        auto scheduleMonitor = [&] {
            const double ready = double(monSent + monPiece) / monTrue;
            monArrival = std::max(lastMonArrival, ready + late(random));
        };
        scheduleMonitor();
        while (true) {
            const double micDue = double(micSent) / micTrue;
            const std::optional<double> outUntil = outageEnd(micDue);
            const bool out = outUntil.has_value();
            if (out && outage == Outage::lostUnreported) {
                micSent += micPiece;
                continue;
            }
            double micArrival = double(micSent + micPiece) / micTrue;
            if (micArrival > seconds) break;
            if (out) micArrival = std::max(micArrival, *outUntil);
            if (outage == Outage::lostAndReported) {
                for (const auto& [from, to] : microphoneOut) {
                    if (micDue >= from && micDue < to + reportDelay) micArrival = std::max(micArrival, to + reportDelay);
                }
            }
            for (const Late& late : microphoneLate) {
                if (micDue >= late.from && micDue < late.to) micArrival = std::max(lastMicArrival, micArrival + late.by);
            }
            if (microphoneJitter > 0.0) {
                if (lateFor != micSent) {
                    lateFor = micSent;
                    micLateness = micLate(random);
                }
                micArrival = std::max(lastMicArrival, micArrival + micLateness);
            }
            if (monArrival <= micArrival) {
                piece.resize(std::size_t(monPiece));
                for (std::int64_t i = 0; i < monPiece; ++i) piece[std::size_t(i)] = monitorSignal(double(monSent + i) / monTrue);
                const double due = double(monSent) / monTrue;
                if (!(due >= monitorSilentFrom && due < monitorSilentTo)) mixer.addMonitor(piece.data(), piece.size(), due, output);
                monSent += monPiece;
                lastMonArrival = monArrival;
                scheduleMonitor();
                continue;
            }
            piece.resize(std::size_t(micPiece));
            for (std::int64_t i = 0; i < micPiece; ++i) piece[std::size_t(i)] = microphoneSignal(double(micSent + i) / micTrue);
            if (out && outage == Outage::lostAndReported) std::fill(piece.begin(), piece.end(), 0.0f);
            mixer.mix(piece.data(), piece.size(), micDue, output);
            lastMicArrival = micArrival;
            micSent += micPiece;
            if (afterPiece) afterPiece(mixer);
        }
        return output;
    }

    AudioMixer makeMixer() const {
        AudioMixer::Settings settings;
        settings.outputRate = microphoneRate;
        settings.monitorRate = monitorRate;
        return AudioMixer(settings);
    }
};

// A 5 ms burst at `at` seconds.
std::function<float(double)> clicksAt(std::vector<double> times) {
    return [times](double t) {
        for (double at : times) {
            if (t >= at && t < at + 0.005) return 0.8f;
        }
        return 0.0f;
    };
}

// The first sample louder than 0.3 in [from, to) seconds of output.
std::optional<double> onsetIn(const std::vector<float>& output, double rate, double from, double to) {
    const auto first = std::size_t(std::max(0.0, from * rate));
    const auto last = std::min(output.size(), std::size_t(to * rate));
    for (std::size_t i = first; i < last; ++i) {
        if (std::fabs(output[i]) > 0.3f) return double(i) / rate;
    }
    return std::nullopt;
}

// RMS of the output's component at `frequency` (Goertzel) over [from, to) seconds.
double toneLevel(const std::vector<float>& output, double rate, double frequency, double from, double to) {
    const auto first = std::size_t(from * rate);
    const auto last = std::min(output.size(), std::size_t(to * rate));
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = first; i < last; ++i) {
        const double s0 = double(output[i]) + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
    const double n = double(last - first);
    return std::numbers::sqrt2 * std::sqrt(power) / n;  // the amplitude 2|X|/n, over sqrt(2)
}

// A click on the microphone and one on the monitor half a second apart, at
// the start and again near the end of an hour: in the output they must stay
// half a second apart (within 50 ms) however the clocks differ. Simulated at
// a low rate so that an hour stays quick.
TEST(AudioMixerTest, TheTwoStreamsStayAlignedForAnHourWhateverTheirClocks) {
    struct Case {
        const char* name;
        double microphoneRate, microphoneSkew, monitorRate, monitorSkew, piece, jitter;
    };
    const Case cases[] = {
        {"same rate, monitor clock fast", 8000.0, 1.0, 8000.0, 1.0 + 300e-6, 0.01, 0.0},
        {"same rate, microphone fast, uneven monitor", 8000.0, 1.0 + 250e-6, 8000.0, 1.0 - 150e-6, 0.01, 0.02},
        {"44.1/48 ratio, large uneven pieces", 8000.0, 1.0 - 200e-6, 7350.0, 1.0 + 100e-6, 0.04, 0.03},
    };
    constexpr double kHour = 3600.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoClocks clocks;
        clocks.microphoneRate = c.microphoneRate;
        clocks.microphoneSkew = c.microphoneSkew;
        clocks.monitorRate = c.monitorRate;
        clocks.monitorSkew = c.monitorSkew;
        clocks.monitorPiece = c.piece;
        clocks.monitorJitter = c.jitter;
        const std::vector<double> moments = {20.0, 1800.0, kHour - 20.0};
        clocks.microphoneSignal = clicksAt(moments);
        std::vector<double> monitorMoments;
        for (double t : moments) monitorMoments.push_back(t + 0.5);
        clocks.monitorSignal = clicksAt(monitorMoments);
        AudioMixer mixer = clocks.makeMixer();
        const std::vector<float> output = clocks.run(mixer, kHour);

        // The output runs on the microphone's clock: its true time is index / true rate.
        const double outputRate = c.microphoneRate * c.microphoneSkew;
        for (double t : moments) {
            SCOPED_TRACE(t);
            const auto voice = onsetIn(output, outputRate, t - 0.1, t + 0.25);
            const auto sound = onsetIn(output, outputRate, t + 0.25, t + 0.9);
            ASSERT_TRUE(voice && sound);
            EXPECT_NEAR(*sound - *voice, 0.5, 0.05);
        }
    }
}

// The tone of a 44.1 kHz monitor and the microphone's tone come out at their
// own frequencies and levels, summed, on the microphone's 48 kHz clock.
TEST(AudioMixerTest, MonitorResampledToTheMicrophoneRateKeepsFrequencyAndLevel) {
    TwoClocks clocks;
    clocks.monitorRate = 44100.0;
    clocks.microphoneSignal = [](double t) { return 0.1f * float(std::sin(2.0 * std::numbers::pi * 300.0 * t)); };
    clocks.monitorSignal = [](double t) { return 0.063f * float(std::sin(2.0 * std::numbers::pi * 1000.0 * t)); };
    AudioMixer mixer = clocks.makeMixer();
    const std::vector<float> output = clocks.run(mixer, 3.0);
    EXPECT_NEAR(toneLevel(output, 48000.0, 300.0, 1.0, 3.0), 0.1 / std::numbers::sqrt2, 0.002);
    EXPECT_NEAR(toneLevel(output, 48000.0, 1000.0, 1.0, 3.0), 0.063 / std::numbers::sqrt2, 0.002);
    EXPECT_EQ(mixer.limitedSamples(), 0) << "quiet audio passes untouched";
}

// Loud voices on both sides would sum past full scale: the limiter keeps every
// sample below its ceiling, without flat tops, and gives back full gain once
// the loud part is over. Samples that are not numbers become silence.
TEST(AudioMixerTest, LoudSumsAreLimitedNotClippedAndTheGainComesBack) {
    TwoClocks clocks;
    clocks.microphoneSignal = [](double t) {
        if (t < 1.0) return 0.9f * float(std::sin(2.0 * std::numbers::pi * 200.0 * t));
        if (t > 1.3 && t < 1.31) return std::numeric_limits<float>::quiet_NaN();
        return 0.1f * float(std::sin(2.0 * std::numbers::pi * 200.0 * t));
    };
    clocks.monitorSignal = [](double t) { return t < 1.0 ? 0.8f * float(std::sin(2.0 * std::numbers::pi * 200.0 * t)) : 0.0f; };
    AudioMixer mixer = clocks.makeMixer();
    const std::vector<float> output = clocks.run(mixer, 3.0);

    float peak = 0.0f;
    for (float sample : output) {
        ASSERT_TRUE(std::isfinite(sample));
        peak = std::max(peak, std::fabs(sample));
    }
    EXPECT_LT(peak, mixer.settings().ceiling);
    EXPECT_GT(peak, mixer.settings().threshold - 0.05f) << "limited near the threshold, not scaled down altogether";
    EXPECT_GT(mixer.limitedSamples(), 0);
    // No flat top: within the loud part, no run of equal neighbouring samples.
    int equalRun = 0;
    for (std::size_t i = std::size_t(0.2 * 48000); i < std::size_t(0.9 * 48000); ++i) {
        equalRun = output[i] == output[i - 1] ? equalRun + 1 : 0;
        ASSERT_LT(equalRun, 3) << "at " << i;
    }
    EXPECT_NEAR(toneLevel(output, 48000.0, 200.0, 2.0, 3.0), 0.1 / std::numbers::sqrt2, 0.002) << "full gain again";
}

// A monitor that starts late, stops for two seconds and comes back in one
// burst costs the microphone nothing, and the monitor is back in place after.
TEST(AudioMixerTest, AMonitorThatStallsOrStartsLateNeverDisturbsTheMicrophone) {
    TwoClocks clocks;
    clocks.monitorJitter = 0.005;
    clocks.monitorSilentFrom = 0.0;  // nothing during the first second
    clocks.monitorSilentTo = 1.0;
    clocks.microphoneSignal = [](double t) { return 0.1f * float(std::sin(2.0 * std::numbers::pi * 300.0 * t)); };
    clocks.monitorSignal = clicksAt({9.0});
    AudioMixer mixer = clocks.makeMixer();
    std::vector<float> output = clocks.run(mixer, 4.0);
    // Then a stall: the monitor's pieces of 4 s to 6 s all arrive at once at 6 s.
    std::vector<float> piece(480);
    double t = 4.0;
    const auto mic = [&](double at) {
        for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = clocks.microphoneSignal(at + double(i) / 48000.0);
    };
    for (; t < 6.0 - 1e-9; t += 0.01) {  // monitor silent
        mic(t);
        mixer.mix(piece.data(), piece.size(), t, output);
    }
    std::vector<float> burst(std::size_t(2.0 * 48000), 0.0f);
    mixer.addMonitor(burst.data(), burst.size(), 4.0, output);
    for (; t < 12.0 - 1e-9; t += 0.01) {
        for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = clocks.monitorSignal(t + double(i) / 48000.0);
        mixer.addMonitor(piece.data(), piece.size(), t, output);
        mic(t);
        mixer.mix(piece.data(), piece.size(), t, output);
    }

    // The microphone's tone holds its level the whole time.
    for (double from = 0.5; from + 0.5 < 12.0; from += 0.5) {
        if (from <= 9.0 && from + 0.5 > 9.0) continue;  // the click
        EXPECT_NEAR(toneLevel(output, 48000.0, 300.0, from, from + 0.5), 0.1 / std::numbers::sqrt2, 0.003) << from;
    }
    EXPECT_LE(mixer.monitorDelay(), mixer.settings().maxDelay) << "the stall's backlog is dropped, not kept";
    const auto click = onsetIn(output, 48000.0, 8.5, 9.5);
    ASSERT_TRUE(click);
    EXPECT_NEAR(*click, 9.0 + mixer.settings().targetDelay, 0.03) << "the monitor is back in place";
}

// A monitor whose pieces stop coming for 3 s (its output went away, and its
// stream begins anew on another): the time it missed stays in the recording as
// silence on its side, and its audio from the return on is in the recording,
// in place against the microphone's.
TEST(AudioMixerTest, AMonitorThatMissesSecondsIsBackInPlace) {
    TwoClocks clocks;
    clocks.monitorSkew = 1.0 + 50e-6;
    clocks.monitorJitter = 0.005;
    clocks.monitorSilentFrom = 10.0;
    clocks.monitorSilentTo = 13.0;
    clocks.microphoneSignal = clicksAt({5.0, 20.0});
    clocks.monitorSignal = clicksAt({5.5, 11.0, 13.3, 20.5});
    AudioMixer mixer = clocks.makeMixer();
    const std::vector<float> output = clocks.run(mixer, 25.0);
    const double delay = mixer.settings().targetDelay;
    EXPECT_FALSE(onsetIn(output, 48000.0, 10.5 + delay, 11.5 + delay)) << "nothing of the monitor while it was gone";
    const auto back = onsetIn(output, 48000.0, 13.0 + delay, 13.6 + delay);
    ASSERT_TRUE(back) << "the monitor's audio just after its return";
    EXPECT_NEAR(*back, 13.3 + delay, 0.03);
    for (const double at : {5.0, 20.0}) {
        SCOPED_TRACE(at);
        const auto voice = onsetIn(output, 48000.0, at + delay - 0.1, at + delay + 0.2);
        const auto sound = onsetIn(output, 48000.0, at + delay + 0.3, at + delay + 0.7);
        ASSERT_TRUE(voice && sound);
        EXPECT_NEAR(*voice, at + delay, 0.005);
        EXPECT_NEAR(*sound - *voice, 0.5, 0.03);
    }
}

// A microphone held up for two seconds (a busy machine), whose pieces then
// all arrive at once: what the monitor delivered meanwhile is mixed with the
// microphone's samples of the same time, not skipped, and stays in place.
TEST(AudioMixerTest, AMicrophoneThatFallsBehindAndCatchesUpKeepsTheMonitorsAudio) {
    const auto voice = [](double t) { return 0.1f * float(std::sin(2.0 * std::numbers::pi * 300.0 * t)); };
    const auto tone = [](double t) { return 0.063f * float(std::sin(2.0 * std::numbers::pi * 1000.0 * t)); };
    const auto click = clicksAt({5.0, 9.0});
    AudioMixer mixer;
    std::vector<float> output;
    std::vector<float> piece(480);
    // Pieces of 10 ms, stamped with the time `at` of their first sample, given in the order they arrive.
    const auto monitorFrom = [&](double at) {
        for (std::size_t i = 0; i < piece.size(); ++i) {
            const double t = at + double(i) / 48000.0;
            piece[i] = tone(t) + click(t);
        }
        mixer.addMonitor(piece.data(), piece.size(), at, output);
    };
    const auto microphoneFrom = [&](double at) {
        for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = voice(at + double(i) / 48000.0);
        mixer.mix(piece.data(), piece.size(), at, output);
    };
    for (int k = 0; k < 400; ++k) {
        const double t = 0.01 * k;
        monitorFrom(t);
        microphoneFrom(t);
    }
    // From 4 s to 6 s the monitor goes on while the microphone delivers nothing;
    // at 6 s its two seconds come in one burst.
    for (int k = 0; k < 200; ++k) monitorFrom(4.0 + 0.01 * k);
    for (int k = 0; k < 200; ++k) microphoneFrom(4.0 + 0.01 * k);
    for (int k = 0; k < 600; ++k) {
        const double t = 6.0 + 0.01 * k;
        monitorFrom(t);
        microphoneFrom(t);
    }

    // Every tenth of a second holds the monitor's tone (at a tenth of a second a level, not an
    // exact pitch: the ratio's correction may bend it slightly for a while after the burst).
    const double delay = mixer.settings().targetDelay;
    for (double from = 1.0; from + 0.1 <= 11.5; from += 0.1) {
        if ((from + 0.1 > 4.99 + delay && from < 5.2 + delay) || (from + 0.1 > 8.99 + delay && from < 9.2 + delay)) {
            continue;  // the clicks, and the limiter's gain coming back after them
        }
        SCOPED_TRACE(from);
        EXPECT_NEAR(toneLevel(output, 48000.0, 1000.0, from, from + 0.1), 0.063 / std::numbers::sqrt2, 0.005)
            << "the monitor's tone, the held-up stretch included";
        EXPECT_NEAR(toneLevel(output, 48000.0, 300.0, from, from + 0.1), 0.1 / std::numbers::sqrt2, 0.003);
    }
    for (const double at : {5.0, 9.0}) {
        const auto onset = onsetIn(output, 48000.0, at - 0.3, at + 0.4);
        ASSERT_TRUE(onset) << at;
        EXPECT_NEAR(*onset, at + delay, 0.03) << "the monitor in place at " << at;
    }
}

// The microphone goes missing in the middle of a meeting while the other side
// plays a tone with a click every second, a quarter of a second after each of
// the microphone's clicks. However the microphone goes missing (its samples
// lost and said to be, lost without a word, or held up and delivered late),
// from a second after its return on every click of the microphone has the
// monitor's a quarter of a second after it (within 20 ms, the mixer's promise,
// where 50 ms would do for a listener), the last ones within 10 ms (no lasting
// offset from the rate measurement); while the microphone was missing the
// tone stays in the recording, in its place: the recording keeps the meeting's time.
TEST(AudioMixerTest, AfterTheMicrophoneGoesMissingTheTwoSidesAreBackInStepWithinASecond) {
    using Outage = TwoClocks::Outage;
    struct Case {
        const char* name;
        Outage outage;
        double length;
        double jitter = 0.0;  // the microphone's pieces come up to this much late (a busy machine)
        double reportDelay = 0.0;
    };
    const Case cases[] = {
        {"0.2 s lost, overflow reported", Outage::lostAndReported, 0.2},
        {"1 s lost, overflow reported", Outage::lostAndReported, 1.0},
        {"3 s lost, overflow reported", Outage::lostAndReported, 3.0},
        {"8 s lost, overflow reported", Outage::lostAndReported, 8.0},
        {"40 s lost, more than the backlog holds", Outage::lostAndReported, 40.0},
        {"1.5 s lost without a word", Outage::lostUnreported, 1.5},
        {"0.17 s lost without a word, pieces coming unevenly", Outage::lostUnreported, 0.17, 0.06},
        {"2 s lost, said a second after the return", Outage::lostAndReported, 2.0, 0.0, 1.0},
        {"5 minutes lost, said a second after the return", Outage::lostAndReported, 300.0, 0.0, 1.0},
        {"2 s held up, then a burst", Outage::heldUp, 2.0},
        {"8 s held up, then a burst", Outage::heldUp, 8.0},
        {"20 s held up, then a burst", Outage::heldUp, 20.0},
    };
    constexpr double kFrom = 30.0;
    constexpr double kApart = 0.25;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double kSeconds = std::max(160.0, kFrom + c.length + 60.0);
        TwoClocks clocks;
        clocks.microphoneSkew = 1.0 + 80e-6;
        clocks.monitorSkew = 1.0 - 60e-6;
        clocks.monitorJitter = 0.004;
        clocks.microphoneJitter = c.jitter;
        clocks.outage = c.outage;
        clocks.reportDelay = c.reportDelay;
        clocks.microphoneOut = {{kFrom, kFrom + c.length}};
        std::vector<double> clicks;
        for (double t = 5.5; t < kSeconds - 2.0; t += 1.0) clicks.push_back(t);
        // A click at half past every second from 5.5 s on, and on the monitor a quarter of a second later.
        const auto everySecond = [](double t, double at) { return t >= 5.0 && std::fmod(t, 1.0) >= at && std::fmod(t, 1.0) < at + 0.005; };
        clocks.microphoneSignal = [&](double t) { return everySecond(t, 0.5) ? 0.8f : 0.0f; };
        clocks.monitorSignal = [&](double t) {
            return (everySecond(t, 0.5 + kApart) ? 0.8f : 0.0f) + 0.063f * float(std::sin(2.0 * std::numbers::pi * 1000.0 * t));
        };
        AudioMixer mixer = clocks.makeMixer();
        const std::size_t capacity = mixer.monitorCapacity();
        clocks.afterPiece = [&](const AudioMixer& m) { ASSERT_EQ(m.monitorCapacity(), capacity) << "the store never grows"; };
        const std::vector<float> output = clocks.run(mixer, kSeconds);

        // Output sample k is true microphone time k / rate.
        const double rate = 48000.0 * clocks.microphoneSkew;
        EXPECT_NEAR(double(output.size()) / rate, kSeconds, 0.1) << "as long as the meeting";
        if (c.outage == Outage::heldUp) {
            // Held up, not lost: every sample of the microphone is kept, each of its markers of
            // the held stretch at its time, the other side's a quarter of a second after it.
            EXPECT_EQ(mixer.droppedMicrophoneSamples(), 0);
            EXPECT_EQ(mixer.filledMicrophoneSamples(), 0);
            for (double t : clicks) {
                if (t < kFrom || t >= kFrom + c.length) continue;
                SCOPED_TRACE(t);
                const auto voice = onsetIn(output, rate, t - 0.1, t + 0.2);
                ASSERT_TRUE(voice);
                EXPECT_NEAR(*voice, t + mixer.settings().targetDelay, 0.05);
                const auto sound = onsetIn(output, rate, *voice + 0.1, *voice + 0.45);
                ASSERT_TRUE(sound);
                EXPECT_NEAR(*sound - *voice, kApart, 0.05);
            }
        }
        double lastError = 0.0;
        for (double t : clicks) {
            if (t < 15.0) continue;  // the start settles (pieces coming unevenly take a while)
            if (t >= kFrom && t < kFrom + c.length + 1.0) continue;
            SCOPED_TRACE(t);
            const auto voice = onsetIn(output, rate, t - 0.1, t + 0.2);
            ASSERT_TRUE(voice);
            const auto sound = onsetIn(output, rate, *voice + 0.1, *voice + 0.45);
            ASSERT_TRUE(sound);
            lastError = *sound - *voice - kApart;
            EXPECT_NEAR(lastError, 0.0, 0.02);
        }
        EXPECT_NEAR(lastError, 0.0, 0.01) << "no lasting offset";
        const double delay = mixer.settings().targetDelay;
        for (double from = kFrom + 0.05; from + 0.1 < kFrom + c.length; from += 0.1) {
            const double second = std::fmod(from, 1.0);
            if (second > 0.35 && second < 0.95) continue;  // the clicks, and the limiter's gain coming back
            EXPECT_NEAR(toneLevel(output, rate, 1000.0, from + delay, from + delay + 0.1), 0.063 / std::numbers::sqrt2,
                        0.006)
                << "the tone at " << from;
        }
        EXPECT_EQ(mixer.lostMicrophoneSamples() > 0, c.outage == Outage::lostUnreported);
    }
}

// A microphone that stops delivering (a stalled or suspended device) for
// 2 s, 10 s, 5 minutes, 8 s, 7 s and 8 s of one meeting, saying nothing of
// it, while the other side plays a marker every second; before the first 8 s
// its last pieces come late, so that it is behind its pace when it stops, and
// between the 7 s and the second 8 s it is back for 0.3 s: the recording is as long
// as the meeting (within 0.1 s per stall), every marker of the other side is in
// it at its time, the stalls included, every marker of the microphone from
// before a stall is in it at its time (ahead of the stall's silence), and from
// a second after each return the microphone's markers have the other side's a
// quarter of a second after them (within 50 ms). The monitor's store never
// grows and holds no more than the backlog allows, however long the microphone
// is gone. Simulated at 8 kHz so that the minutes stay quick.
TEST(AudioMixerTest, AStalledMicrophoneLeavesTheMeetingsTimeAndTheOtherSideInTheRecording) {
    constexpr double kRate = 8000.0;
    constexpr double kApart = 0.25;
    struct Stall {
        double from;
        double to;
        double lateFor = 0.0;  // the microphone's pieces due in this long before it come 0.1 s late
    };
    const std::vector<Stall> stalls = {
        {20.3, 22.3},
        {40.3, 50.3},
        {70.3, 370.3},
        // Behind when it stops: late by more than the mixer waits for, for less than it gives up after.
        {380.6, 388.6, 0.3},
        // Back, still behind, for less than it gives up after, and gone again.
        {392.3, 399.3},
        {399.6, 407.6},
    };
    constexpr double kSeconds = 420.0;
    TwoClocks clocks;
    clocks.microphoneRate = kRate;
    clocks.monitorRate = kRate;
    clocks.microphoneSkew = 1.0 + 50e-6;
    clocks.monitorSkew = 1.0 - 40e-6;
    clocks.monitorJitter = 0.004;
    clocks.outage = TwoClocks::Outage::lostUnreported;
    for (const Stall& stall : stalls) {
        clocks.microphoneOut.emplace_back(stall.from, stall.to);
        if (stall.lateFor > 0.0) clocks.microphoneLate.push_back({stall.from - stall.lateFor, stall.from, 0.1});
    }
    const auto everySecond = [](double t, double at) { return t >= 5.0 && std::fmod(t, 1.0) >= at && std::fmod(t, 1.0) < at + 0.005; };
    clocks.microphoneSignal = [&](double t) { return everySecond(t, 0.5) ? 0.8f : 0.0f; };
    // The other side: the markers over a quiet 300 Hz tone, so a jump in its audio would show.
    clocks.monitorSignal = [&](double t) {
        return (everySecond(t, 0.5 + kApart) ? 0.8f : 0.0f) + 0.063f * float(std::sin(2.0 * std::numbers::pi * 300.0 * t));
    };
    AudioMixer::Settings settings;
    settings.outputRate = kRate;
    settings.monitorRate = kRate;
    AudioMixer mixer(settings);
    const std::size_t capacity = mixer.monitorCapacity();
    EXPECT_LE(double(capacity), (settings.maxBacklog + 0.01) * kRate);
    std::size_t mostHeld = 0;
    clocks.afterPiece = [&](const AudioMixer& m) {
        mostHeld = std::max(mostHeld, m.monitorBacklog());
        EXPECT_EQ(m.monitorCapacity(), capacity) << "the store never grows";
    };
    std::vector<float> output = clocks.run(mixer, kSeconds);
    mixer.flush(output);
    EXPECT_LE(mostHeld, capacity);

    // Output sample k is true microphone time k / rate, `targetDelay` late.
    const double rate = kRate * clocks.microphoneSkew;
    const double delay = settings.targetDelay;
    EXPECT_NEAR(double(output.size()) / rate, kSeconds + delay, 0.1 * double(stalls.size()))
        << "as long as the meeting";
    const auto stalledAt = [&](double t) {
        for (const Stall& stall : stalls) {
            if (t >= stall.from && t < stall.to) return true;
        }
        return false;
    };
    const auto justBack = [&](double t) {
        for (const Stall& stall : stalls) {
            if (t >= stall.from && t < stall.to + 1.0) return true;
        }
        return false;
    };
    int markersInStalls = 0;
    for (double t = 5.5; t + 1.0 < kSeconds; t += 1.0) {
        SCOPED_TRACE(t);
        const double marker = t + kApart;
        if (!stalledAt(t) && stalledAt(t + 1.0)) {
            // The microphone's last marker before a stall, before the stall's silence.
            const auto voice = onsetIn(output, rate, t + delay - 0.1, t + delay + 0.1);
            ASSERT_TRUE(voice) << "the microphone's marker before the stall";
            EXPECT_NEAR(*voice, t + delay, 0.05);
        }
        if (stalledAt(marker)) {
            ++markersInStalls;
            const auto sound = onsetIn(output, rate, marker + delay - 0.1, marker + delay + 0.1);
            ASSERT_TRUE(sound) << "the other side's marker during the stall";
            EXPECT_NEAR(*sound, marker + delay, 0.05);
            continue;
        }
        if (justBack(t)) continue;
        const auto voice = onsetIn(output, rate, t + delay - 0.1, t + delay + 0.1);
        ASSERT_TRUE(voice);
        const auto sound = onsetIn(output, rate, *voice + 0.1, *voice + 0.45);
        ASSERT_TRUE(sound);
        EXPECT_NEAR(*sound - *voice, kApart, 0.05) << "the two sides in step";
    }
    EXPECT_GT(markersInStalls, 300);
    // No click where a stall begins or ends: the tone goes on without a jump (its own steps are
    // under 0.015 at this rate; the markers, with room for the resampling's ringing, aside).
    const auto inMarker = [&](std::size_t i) {
        const auto room = std::size_t(0.02 * rate);
        for (std::size_t j = i - room; j <= std::min(i + room, output.size() - 1); ++j) {
            if (std::fabs(output[j]) > 0.3f) return true;
        }
        return false;
    };
    for (const Stall& stall : stalls) {
        for (const double edge : {stall.from, stall.to}) {
            SCOPED_TRACE(edge);
            const auto first = std::size_t((edge + delay - 0.15) * rate);
            const auto last = std::size_t((edge + delay + 0.15) * rate);
            float jump = 0.0f;
            for (std::size_t i = first; i < last; ++i) {
                if (!inMarker(i) && !inMarker(i - 1)) jump = std::max(jump, std::fabs(output[i] - output[i - 1]));
            }
            EXPECT_LT(jump, 0.03f);
        }
    }
    // The stalls longer than the backlog: the 5-minute one. Every stall is a gap of its own, the
    // 2 s one and the two around the microphone's short return included.
    EXPECT_EQ(mixer.stalls(), 1);
    EXPECT_EQ(mixer.gaps(), 6);
    EXPECT_EQ(mixer.droppedMonitorSamples(), 0);
}

// A mixer begun at the recording's start; the other side plays a marker a
// quarter of a second into every second, from its first piece 30 ms after the
// start on, and the microphone a marker half a second into every second once
// it delivers. Whether the microphone never delivers (stopped within the
// backlog or after it), arrives 10 s or 40 s in, or neither side delivers, the
// output is as long as the meeting (and the microphone's hold-back), every
// marker of the other side is in it at its time from the start on, every
// marker of the microphone at its own time, and a meeting of nothing is
// silence of its length.
TEST(AudioMixerTest, BegunAtTheStartItKeepsTheOtherSideWhateverTheMicrophoneDoes) {
    constexpr double kRate = 8000.0;
    constexpr double kStart = 1000.0;  // the start's capture time
    struct Case {
        const char* name;
        double meeting;         // seconds from the start to the stop
        double microphoneFrom;  // seconds into the meeting of its first piece; negative: never
        bool otherSide;         // whether the monitor delivers
        std::int64_t stalls;
    };
    const Case cases[] = {
        {"the microphone never delivers, stopped within the backlog", 21.3, -1.0, true, 0},
        {"the microphone never delivers, stopped past the backlog", 46.0, -1.0, true, 1},
        {"the microphone arrives 10 s in", 26.1, 10.0, true, 0},
        {"the microphone arrives 40 s in, past the backlog", 50.0, 40.0, true, 1},
        {"neither side delivers", 21.3, -1.0, false, 0},
    };
    const auto marker = [](double t, double at) { return std::fmod(t, 1.0) >= at && std::fmod(t, 1.0) < at + 0.005; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioMixer::Settings settings;
        settings.outputRate = kRate;
        settings.monitorRate = kRate;
        AudioMixer mixer(settings);
        mixer.begin(kStart);
        std::vector<float> output;
        std::vector<float> piece(std::size_t(0.01 * kRate));
        const auto pieceFrom = [&](double t, double at) {
            for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = marker(t + double(i) / kRate, at) ? 0.8f : 0.0f;
        };
        // Pieces of 10 ms, stamped with the capture time of their first sample, given as they come.
        for (int k = 0; 0.01 * (k + 1) <= c.meeting + 1e-9; ++k) {
            const double t = 0.01 * k;
            if (c.otherSide && k >= 3) {
                pieceFrom(t, 0.25);
                mixer.addMonitor(piece.data(), piece.size(), kStart + t, output);
            }
            if (c.microphoneFrom >= 0.0 && t >= c.microphoneFrom - 1e-9) {
                pieceFrom(t, 0.5);
                mixer.mix(piece.data(), piece.size(), kStart + t, output);
            }
        }
        // The stop fills what is missing in steps of half a second, the hold-back after them.
        const std::size_t step = std::size_t(0.5 * kRate);
        for (bool more = true; more;) {
            const std::size_t before = output.size();
            more = mixer.flush(output, kStart + c.meeting, step);
            ASSERT_LE(output.size() - before, step + std::size_t(settings.targetDelay * kRate));
        }

        // Output sample k is the audio of k / rate - targetDelay into the meeting.
        const double delay = settings.targetDelay;
        EXPECT_NEAR(double(output.size()) / kRate, c.meeting + delay, 0.011) << "as long as the meeting";
        if (!c.otherSide) {
            EXPECT_EQ(std::count(output.begin(), output.end(), 0.0f), std::ptrdiff_t(output.size())) << "silence";
        }
        for (double second = 0.0; second + 1.0 <= c.meeting; second += 1.0) {
            SCOPED_TRACE(second);
            if (c.otherSide) {
                const auto sound = onsetIn(output, kRate, second + 0.25 + delay - 0.1, second + 0.25 + delay + 0.1);
                ASSERT_TRUE(sound) << "the other side's marker";
                EXPECT_NEAR(*sound, second + 0.25 + delay, 0.02);
            }
            const auto voice = onsetIn(output, kRate, second + 0.5 + delay - 0.1, second + 0.5 + delay + 0.1);
            if (c.microphoneFrom < 0.0 || second < c.microphoneFrom) {
                EXPECT_FALSE(voice) << "nothing of the microphone before it delivers";
            } else {
                ASSERT_TRUE(voice) << "the microphone's marker";
                EXPECT_NEAR(*voice, second + 0.5 + delay, 0.005);
            }
        }
        EXPECT_EQ(mixer.stalls(), c.stalls);
        EXPECT_EQ(mixer.gaps(), 1) << "the microphone's silence counted once";
        EXPECT_NEAR(double(mixer.lastGapSamples()) / kRate, c.microphoneFrom < 0.0 ? c.meeting : c.microphoneFrom, 0.02)
            << "as long as the microphone was missing";
        EXPECT_EQ(mixer.droppedMonitorSamples(), 0);
    }
}

}  // namespace
}  // namespace tandro
