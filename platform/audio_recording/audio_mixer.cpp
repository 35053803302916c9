#include "platform/audio_recording/audio_mixer.h"

#include "platform/audio_recording/usual_lateness.h"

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
// A microphone this much behind its usual pace is late; pieces that keep
// coming for kGiveUpAfter, every one of them late, say that the missing
// samples were lost, not held up (a held-up microphone delivers them in a
// burst, back at its pace at once). What it stayed behind at least is lost.
constexpr double kLate = 0.03;
constexpr double kGiveUpAfter = 0.5;
// Pieces mixed together at once are mixed in steps of at most this many
// seconds, each step weighing the monitor's backlog as a piece would.
constexpr double kStep = 0.01;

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
    count += std::int64_t(samples);
    const double lateness = arrival - double(count) / nominal;
    pace = paceSet ? followedPace(pace, lateness, arrival - lastArrival) : lateness;
    paceSet = true;
    lastArrival = arrival;
    if (lateness - pace > kLate) return;  // held up, or catching up: not a time to measure
    if (used > 0 && pace > steadyPace + kLate) used = 0;  // samples lost on the way: measured afresh
    // Timed by when the piece would have come at the usual pace: the lower
    // edge of the arrivals, which follows the stream's clock without their jitter.
    steady = Mark{double(count) / nominal + pace, count};
    steadyPace = pace;
    if (used == 0 || steady.arrival - marks[newest].arrival >= kMarkEvery) {
        newest = used == 0 ? 0 : (newest + 1) % kMarks;
        used = std::min(used + 1, kMarks);
        marks[newest] = steady;
    }
}

AudioMixer::AudioMixer(Settings settings)
    : settings_(settings), microphoneRate_(settings.outputRate), monitorRate_(settings.monitorRate) {
    step_ = settings_.monitorRate / settings_.outputRate;
    base_ = step_;
    releaseCoefficient_ = float(std::exp(-1.0 / (settings_.release * settings_.outputRate)));
    attackStep_ = float(1.0 - std::exp(-1.0 / (settings_.attack * settings_.outputRate)));
    microphoneDelay_.assign(static_cast<std::size_t>(std::lround(settings_.targetDelay * settings_.outputRate)), 0.0f);
    // Room for the backlog and the few samples around the read position.
    ring_.assign(static_cast<std::size_t>(std::ceil(std::max(settings_.maxBacklog, settings_.maxDelay) * settings_.monitorRate)) + 4,
                 0.0f);
}

std::size_t AudioMixer::monitorBacklog() const {
    const double held = std::min(available(), double(ring_.size()));
    return held > 0.0 ? static_cast<std::size_t>(held) : 0;
}

float AudioMixer::monitorAt(std::int64_t index) const {
    if (index < 0 || index < written_ - std::int64_t(ring_.size()) || index >= written_) return 0.0f;
    return ring_[std::size_t(index % std::int64_t(ring_.size()))];
}

double AudioMixer::monitorDelay() const {
    return std::max(0.0, available()) / settings_.monitorRate;
}

void AudioMixer::addMonitor(const float* samples, std::size_t count, double arrival, std::vector<float>& out) {
    monitorRate_.add(count, arrival);
    const double excess = available() + double(count) - settings_.maxBacklog * settings_.monitorRate;
    if (excess > 0.0 && microphonePaceSet_) {
        // The microphone has delivered nothing for longer than the backlog holds:
        // its time goes on as silence, with the monitor's oldest audio, and the
        // backlog stays where it is.
        const bool fillingAlready = stalled_;
        if (!stalled_) {
            stalled_ = true;
            ++stalls_;
        }
        primed_ = true;
        owedSeen_ = arrival;
        auto fill = static_cast<std::int64_t>(std::ceil(excess / step_));
        if (behindRun_) {
            // Pieces wait. While the microphone still delivers, or when they came after
            // silence already filled for it, they follow a gap (what it is behind by): the
            // silence goes into that gap, ahead of them. Pieces of a microphone that fell
            // behind and then stopped came before the silence: they go first, as they are
            // (as on a flush), and so do any whose gap is filled.
            const bool delivering = arrival - lastMicrophoneArrival_ < kGiveUpAfter;
            const std::int64_t gap =
                delivering || fillingAlready
                    ? std::max<std::int64_t>(
                          0, std::int64_t(std::floor((behindLeast_ - microphonePace_) * settings_.outputRate)))
                    : 0;
            if (fill <= gap) {
                behindLeast_ -= double(fill) / settings_.outputRate;
            } else {
                fillSilence(std::size_t(gap), out);
                behindRun_ = false;
                mixWaiting(0.0, step_, true, out);
                fill = static_cast<std::int64_t>(
                    std::ceil((available() + double(count) - settings_.maxBacklog * settings_.monitorRate) / step_));
            }
        }
        if (fill > 0) fillSilence(std::size_t(fill), out);
    }
    const auto size = std::int64_t(ring_.size());
    // Samples still to be read (the one before the read position included, for the
    // interpolation) that these overwrite are dropped: they will read as silence.
    const std::int64_t needed = std::max(written_ - size, std::int64_t(std::floor(position_)) - 1);
    const std::int64_t overwritten = written_ + std::int64_t(count) - size;
    if (overwritten > needed) droppedMonitor_ += overwritten - needed;
    auto slot = std::size_t(written_ % size);
    for (std::size_t i = 0; i < count; ++i) {
        ring_[slot] = finiteOrSilence(samples[i]);
        slot = slot + 1 == ring_.size() ? 0 : slot + 1;
    }
    written_ += std::int64_t(count);
}

void AudioMixer::updateStep() {
    const double nominal = settings_.monitorRate / settings_.outputRate;
    if (monitorRate_.span() >= kMeasureAfter && microphoneRate_.span() >= kMeasureAfter) {
        base_ = std::clamp(monitorRate_.rate() / microphoneRate_.rate(), nominal * (1.0 - kMaxClockDifference),
                           nominal * (1.0 + kMaxClockDifference));
        microphoneDrift_ =
            std::clamp(1.0 - microphoneRate_.rate() / settings_.outputRate, -kMaxClockDifference, kMaxClockDifference);
    }
    const double correction =
        std::clamp(kDelayCorrection * (smoothedDelay_ - settings_.targetDelay), -kMaxCorrection, kMaxCorrection);
    step_ = base_ * (1.0 + correction);
}

float AudioMixer::nextMonitorSample() {
    // Cubic (Catmull-Rom) interpolation between the samples around the read position.
    const auto at = static_cast<std::int64_t>(std::floor(position_));
    if (at + 2 >= written_) {
        primed_ = false;  // ran dry: wait for the target again
        return 0.0f;
    }
    const float t = float(position_ - double(at));
    float p0 = 0.0f, p1 = 0.0f, p2 = 0.0f, p3 = 0.0f;
    const auto size = std::int64_t(ring_.size());
    if (at >= 1 && at - 1 >= written_ - size) {
        // All four samples are held: one division finds them, the ring's end is a comparison.
        const auto next = [size](std::int64_t i) { return i + 1 == size ? 0 : i + 1; };
        const std::int64_t i0 = (at - 1) % size;
        const std::int64_t i1 = next(i0), i2 = next(i1), i3 = next(i2);
        p0 = ring_[std::size_t(i0)];
        p1 = ring_[std::size_t(i1)];
        p2 = ring_[std::size_t(i2)];
        p3 = ring_[std::size_t(i3)];
    } else {
        p0 = monitorAt(at - 1);
        p1 = monitorAt(at);
        p2 = monitorAt(at + 1);
        p3 = monitorAt(at + 2);
    }
    const float value =
        p1 + 0.5f * t * (p2 - p0 + t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
    position_ += step_;
    return value;
}

float AudioMixer::softLimit(float sample) const {
    return bend(sample, settings_.threshold, settings_.ceiling);
}

double AudioMixer::awaitedByMicrophone(double arrival, std::int64_t& lost) {
    lost = 0;
    // How late the microphone's latest sample arrives against the time its
    // samples cover: steady while it keeps pace (up to its clock's drift),
    // rising while its pieces are held up, falling back as a burst catches up.
    double lateness = arrival - double(microphoneRate_.count) / settings_.outputRate;
    if (!microphonePaceSet_) {
        microphonePaceSet_ = true;
        microphonePace_ = lateness;
    } else {
        microphonePace_ = followedPace(microphonePace_, lateness, arrival - lastMicrophoneArrival_);
    }
    lastMicrophoneArrival_ = arrival;

    if (lateness - microphonePace_ <= kLate) {
        behindRun_ = false;
    } else if (!behindRun_) {
        // Just become late: what is missing may still come.
        behindRun_ = true;
        behindSince_ = arrival;
        behindLeast_ = lateness;
    } else {
        behindLeast_ = std::min(behindLeast_, lateness);
        if (arrival - behindSince_ >= kGiveUpAfter) {
            // Back at its pace for a while and still behind: the missing samples are
            // lost (a stalled device). They count as silence, mixed with the
            // monitor's audio of their time (see mix), so the rates stay true and
            // the recording keeps the meeting's time.
            lost = std::max<std::int64_t>(
                0, static_cast<std::int64_t>(std::floor((behindLeast_ - microphonePace_) * settings_.outputRate)));
            lostMicrophone_ += lost;
            microphoneRate_.count += lost;
            lateness -= double(lost) / settings_.outputRate;
            behindRun_ = false;
        }
    }
    return (lateness - microphonePace_) * settings_.monitorRate;
}

void AudioMixer::mix(const float* microphone, std::size_t count, double arrival, std::vector<float>& out) {
    const double rate = settings_.outputRate;
    if (microphonePaceSet_) {
        // The usual lateness moves with the microphone clock's drift against the arrivals' clock;
        // while pieces come the least lateness follows it, but across a long gap (minutes of a
        // stall) it is carried on at the measured drift, or what was filled meanwhile would be
        // weighed against a pace that many milliseconds off.
        microphonePace_ += microphoneDrift_ * std::max(0.0, arrival - paceMovedAt_);
    }
    paceMovedAt_ = arrival;
    // Filled time whose samples have not come within a while of the last sign of them is not owed any more.
    if (owed_ > 0 && !behindRun_ && arrival - owedSeen_ > kGiveUpAfter) owed_ = 0;
    if (owed_ > 0 && microphonePaceSet_) {
        // Ahead of its pace while its time was filled with silence: the samples of
        // that time, delivered after all (a device held up, or one that says what
        // it lost). The time is in the recording already; they are left out.
        const double lateness = arrival - double(microphoneRate_.count + std::int64_t(count)) / rate;
        const auto ahead = static_cast<std::int64_t>(std::llround((microphonePace_ - lateness) * rate));
        if (ahead > 0) {
            owedSeen_ = arrival;
            const std::int64_t drop = std::min({owed_, std::int64_t(count), ahead});
            owed_ -= drop;
            droppedMicrophone_ += drop;
            microphone += drop;
            count -= std::size_t(drop);
            if (count == 0) return;
        }
    }
    if (behindRun_ && !waiting_.empty() && arrival - lastMicrophoneArrival_ >= kGiveUpAfter) {
        // It was behind and then delivered nothing for a while: the pieces that waited came
        // before whatever is missing now, and go first; the pieces from here on are weighed
        // afresh. Behind by little, they were late (held up a moment); behind by more than
        // it would have waited for, they followed a gap, which goes in ahead of them as silence.
        behindRun_ = false;
        const double behind = behindLeast_ - microphonePace_;
        if (behind > kGiveUpAfter) {
            const auto gap = static_cast<std::int64_t>(std::floor(behind * rate));
            lostMicrophone_ += gap;
            microphoneRate_.count += gap;
            gapSoFar_ += gap;
            for (std::int64_t done = 0; done < gap;) {
                const auto n = std::min<std::int64_t>(gap - done, std::int64_t(kStep * rate));
                mixNow(nullptr, std::size_t(n), 0.0, true, out);
                done += n;
            }
        }
        mixWaiting(0.0, step_, true, out);
    }
    microphoneRate_.add(count, arrival);
    std::int64_t lost = 0;
    const double awaited = awaitedByMicrophone(arrival, lost);
    if (behindRun_) {
        // Behind its pace: held up (the rest comes in a burst) or lost (it keeps
        // its pace from here); these wait until it is known which.
        waiting_.insert(waiting_.end(), microphone, microphone + count);
        owedSeen_ = arrival;
        return;
    }
    const double perSample = step_;
    // In time order: the silence of what was lost, the pieces that waited, this one;
    // each weighed with what follows it still to be mixed.
    const double afterLost = double(waiting_.size() + count) * perSample;
    for (std::int64_t done = 0; done < lost;) {
        const auto n = std::min<std::int64_t>(lost - done, std::int64_t(kStep * rate));
        done += n;
        mixNow(nullptr, std::size_t(n), awaited + afterLost + double(lost - done) * perSample, false, out);
    }
    mixWaiting(awaited + double(count) * perSample, perSample, false, out);
    mixNow(microphone, count, awaited, false, out);
    if (lost > 0) gapSoFar_ += lost;
    if (lost > 0 || stalled_) owedSeen_ = arrival;
    if (lost > 0 || stalled_) {
        // Back at its pace: whatever was filled for it and not delivered since is not coming.
        if (lost > 0) owed_ = 0;
        endGap();
    }
}

void AudioMixer::fillSilence(std::size_t count, std::vector<float>& out) {
    mixNow(nullptr, count, 0.0, true, out);
    const auto filled = std::int64_t(count);
    filledMicrophone_ += filled;
    owed_ += filled;
    gapSoFar_ += filled;
    microphoneRate_.count += filled;
}

void AudioMixer::endGap() {
    stalled_ = false;
    if (gapSoFar_ == 0) return;
    ++gaps_;
    lastGap_ = gapSoFar_;
    gapSoFar_ = 0;
}

void AudioMixer::flush(std::vector<float>& out) {
    // Pieces still waiting are mixed as they are (nothing more will tell whether
    // something was lost before them), then the held-back samples are pushed out.
    mixWaiting(0.0, step_, false, out);
    behindRun_ = false;
    // More than the usual few pieces of the monitor still unread: they came while the
    // microphone was gone (or held up, and now it never delivers them).
    if (primed_ && available() > settings_.maxDelay * settings_.monitorRate) {
        const double beyond = available() - settings_.targetDelay * settings_.monitorRate;
        fillSilence(static_cast<std::size_t>(std::ceil(beyond / step_)), out);
    }
    mixNow(nullptr, microphoneDelay_.size(), 0.0, true, out);
}

void AudioMixer::mixWaiting(double awaitedAfter, double perSample, bool keepPlace, std::vector<float>& out) {
    for (std::size_t done = 0; done < waiting_.size();) {
        const std::size_t n = std::min(waiting_.size() - done, std::size_t(kStep * settings_.outputRate));
        mixNow(waiting_.data() + done, n, awaitedAfter + double(waiting_.size() - done - n) * perSample, keepPlace, out);
        done += n;
    }
    waiting_.clear();
}

void AudioMixer::mixNow(const float* microphone, std::size_t count, double awaited, bool keepPlace,
                        std::vector<float>& out) {
    const double rate = settings_.monitorRate;
    const double target = settings_.targetDelay * rate;
    // What the monitor holds beyond what the microphone samples not yet mixed will take.
    const auto ahead = [&] { return available() - awaited; };

    if (!keepPlace) {
        if (ahead() > settings_.maxDelay * rate) {
            // Far ahead (the monitor started early, or came back from a stall in
            // one burst): skip to the target instead of lagging behind.
            position_ += ahead() - target;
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
    }

    const std::size_t at = out.size();
    out.resize(at + count);
    for (std::size_t i = 0; i < count; ++i) {
        const float monitor = primed_ ? nextMonitorSample() : 0.0f;
        float voice = microphone ? finiteOrSilence(microphone[i]) : 0.0f;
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
        out[at + i] = softLimit(sum * gain_);
    }
}

}  // namespace tandro
