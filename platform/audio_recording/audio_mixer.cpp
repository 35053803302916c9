#include "platform/audio_recording/audio_mixer.h"

#include <algorithm>
#include <cmath>

namespace tandro {

namespace {

// Measured rates are trusted once both streams have been timed this long;
// before that the nominal rates stand (early pieces say little about a clock).
constexpr double kMeasureAfter = 10.0;
// Real clocks differ by far less than this; more would be a measuring error.
constexpr double kMaxClockDifference = 0.002;
// How strongly the ratio leans on the held delay's error: per second of error.
constexpr double kDelayCorrection = 0.05;
constexpr double kMaxCorrection = 0.005;
// Time constant of the held delay's average (it saw-tooths with every piece).
constexpr double kDelaySmoothing = 1.0;
// How fast the microphone's usual lateness may rise, in seconds per second:
// far above any clock's drift, far below a stall (which adds a second of
// lateness per second).
constexpr double kPaceCreep = 0.01;
// Used-up samples kept before the buffer is moved down.
constexpr std::size_t kCompactAfter = 1 << 16;

// Below the threshold a sample passes unchanged; above it, the curve rises ever
// more slowly towards the ceiling and never reaches it (no flat tops).
float bend(float sample, float threshold, float ceiling) {
    const float magnitude = std::fabs(sample);
    if (magnitude <= threshold) return sample;
    const float room = ceiling - threshold;
    return std::copysign(threshold + room * std::tanh((magnitude - threshold) / room), sample);
}

float finiteOrSilence(float sample) {
    return std::isfinite(sample) ? sample : 0.0f;
}

}  // namespace

void AudioMixer::RateMeter::add(std::size_t samples, double arrival) {
    if (!started) {
        started = true;
        firstArrival = arrival;
        countAtFirst = std::int64_t(samples);
    }
    lastArrival = arrival;
    count += std::int64_t(samples);
}

AudioMixer::AudioMixer(Settings settings) : settings_(settings) {
    step_ = settings_.monitorRate / settings_.outputRate;
    releaseCoefficient_ = float(std::exp(-1.0 / (settings_.release * settings_.outputRate)));
    attackStep_ = float(1.0 - std::exp(-1.0 / (settings_.attack * settings_.outputRate)));
    microphoneDelay_.assign(static_cast<std::size_t>(std::lround(settings_.targetDelay * settings_.outputRate)), 0.0f);
}

double AudioMixer::monitorDelay() const {
    return std::max(0.0, available()) / settings_.monitorRate;
}

void AudioMixer::addMonitor(const float* samples, std::size_t count, double arrival) {
    monitorRate_.add(count, arrival);
    buffer_.reserve(buffer_.size() + count);
    for (std::size_t i = 0; i < count; ++i) buffer_.push_back(finiteOrSilence(samples[i]));
}

void AudioMixer::updateStep() {
    const double nominal = settings_.monitorRate / settings_.outputRate;
    double base = nominal;
    if (monitorRate_.span() >= kMeasureAfter && microphoneRate_.span() >= kMeasureAfter) {
        base = std::clamp(monitorRate_.rate() / microphoneRate_.rate(), nominal * (1.0 - kMaxClockDifference),
                          nominal * (1.0 + kMaxClockDifference));
    }
    const double correction =
        std::clamp(kDelayCorrection * (smoothedDelay_ - settings_.targetDelay), -kMaxCorrection, kMaxCorrection);
    step_ = base * (1.0 + correction);
}

float AudioMixer::nextMonitorSample() {
    // Cubic (Catmull-Rom) interpolation between the samples around the read position.
    const auto whole = static_cast<std::size_t>(position_);
    const std::size_t at = start_ + whole;
    if (at + 2 >= buffer_.size()) {
        primed_ = false;  // ran dry: wait for the target again
        return 0.0f;
    }
    const float t = float(position_ - double(whole));
    const float p0 = at > 0 ? buffer_[at - 1] : buffer_[at];
    const float p1 = buffer_[at];
    const float p2 = buffer_[at + 1];
    const float p3 = buffer_[at + 2];
    const float value =
        p1 + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
    position_ += step_;
    return value;
}

void AudioMixer::compact() {
    // Keep one sample behind the read position for the interpolation.
    const auto whole = static_cast<std::size_t>(position_);
    if (whole > 1) {
        start_ += whole - 1;
        position_ -= double(whole - 1);
    }
    if (start_ >= kCompactAfter) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(start_));
        start_ = 0;
    }
}

float AudioMixer::softLimit(float sample) const {
    return bend(sample, settings_.threshold, settings_.ceiling);
}

double AudioMixer::awaitedByMicrophone(double arrival) {
    // How late the microphone's latest sample arrives against the time its
    // samples cover: steady while it keeps pace (up to its clock's drift),
    // rising while its pieces are held up, falling back as a burst catches up.
    const double lateness = arrival - double(microphoneRate_.count) / settings_.outputRate;
    if (!microphonePaceSet_) {
        microphonePaceSet_ = true;
        microphonePace_ = lateness;
    } else {
        microphonePace_ = std::min(lateness, microphonePace_ + kPaceCreep * std::max(0.0, arrival - lastMicrophoneArrival_));
    }
    lastMicrophoneArrival_ = arrival;
    return (lateness - microphonePace_) * settings_.monitorRate;
}

void AudioMixer::mix(const float* microphone, std::size_t count, double arrival, float* out) {
    microphoneRate_.add(count, arrival);
    const double rate = settings_.monitorRate;
    const double target = settings_.targetDelay * rate;
    // What the monitor holds beyond what the late microphone samples will take.
    const double awaited = awaitedByMicrophone(arrival);
    const auto ahead = [&] { return available() - awaited; };

    if (ahead() > settings_.maxDelay * rate) {
        // Far ahead (the monitor started early, or came back from a stall in
        // one burst): skip to the target instead of lagging behind.
        position_ += ahead() - target;
        compact();
        smoothedDelay_ = settings_.targetDelay;
    }
    if (!primed_ && available() >= target) {
        primed_ = true;
        smoothedDelay_ = std::max(0.0, ahead()) / rate;
    }
    if (primed_) {
        const double weight = std::min(1.0, double(count) / settings_.outputRate / kDelaySmoothing);
        smoothedDelay_ += weight * (std::max(0.0, ahead()) / rate - smoothedDelay_);
        updateStep();
    }

    for (std::size_t i = 0; i < count; ++i) {
        const float monitor = primed_ ? nextMonitorSample() : 0.0f;
        float voice = finiteOrSilence(microphone[i]);
        if (!microphoneDelay_.empty()) {
            std::swap(voice, microphoneDelay_[delayIndex_]);
            delayIndex_ = delayIndex_ + 1 == microphoneDelay_.size() ? 0 : delayIndex_ + 1;
        }
        const float sum = voice + monitor;
        // The gain heads for what brings the sum down to the threshold (fast),
        // or back to 1 (slowly); what the attack lets through above the
        // threshold is bent smoothly under the ceiling.
        const float magnitude = std::fabs(sum);
        if (magnitude * gain_ > settings_.threshold) {
            gain_ += (settings_.threshold / magnitude - gain_) * attackStep_;
            ++limitedSamples_;
        } else {
            gain_ = 1.0f - (1.0f - gain_) * releaseCoefficient_;
        }
        out[i] = softLimit(sum * gain_);
    }
    compact();
}

}  // namespace tandro
