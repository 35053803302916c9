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
// A piece whose capture time is this much past the stream's usual offset
// followed samples that never came (or were held up): not a time to measure.
constexpr double kLate = 0.03;
// Pieces mixed together at once are mixed in steps of at most this many
// seconds, each step weighing the monitor's backlog as a piece would.
constexpr double kStep = 0.01;
// The monitor's unread audio is what lies between the read position, `targetDelay`
// behind the microphone's time, and the monitor's capture time: the microphone's
// time is filled before that passes the ring, with this much room (seconds) for
// the interpolation and rounding.
constexpr double kRingRoom = 0.01;
double behindAllowed(const AudioMixer::Settings& settings) {
    return std::max(0.0, settings.maxBacklog - settings.targetDelay - kRingRoom);
}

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

void AudioMixer::RateMeter::add(std::size_t samples, double end) {
    count += std::int64_t(samples);
    const double lateness = end - double(count) / nominal;
    pace = paceSet ? followedPace(pace, lateness, end - lastTime) : lateness;
    paceSet = true;
    lastTime = end;
    if (lateness - pace > kLate) return;  // after samples that never came: not a time to measure
    if (used > 0 && pace > steadyPace + kLate) used = 0;  // samples lost on the way: measured afresh
    // Timed at the lower edge of the stamps, which follows the stream's clock without their jitter.
    steady = Mark{double(count) / nominal + pace, count};
    steadyPace = pace;
    if (used == 0 || steady.time - marks[newest].time >= kMarkEvery) {
        newest = used == 0 ? 0 : (newest + 1) % kMarks;
        used = std::min(used + 1, kMarks);
        marks[newest] = steady;
    }
}

AudioMixer::AudioMixer(Settings settings)
    : settings_(settings),
      timeline_(settings.outputRate, behindAllowed(settings)),
      microphoneRate_(settings.outputRate),
      monitorRate_(settings.monitorRate) {
    step_ = settings_.monitorRate / settings_.outputRate;
    base_ = step_;
    releaseCoefficient_ = float(std::exp(-1.0 / (settings_.release * settings_.outputRate)));
    attackStep_ = float(1.0 - std::exp(-1.0 / (settings_.attack * settings_.outputRate)));
    microphoneDelay_.assign(static_cast<std::size_t>(std::lround(settings_.targetDelay * settings_.outputRate)), 0.0f);
    // Room for the backlog and the few samples around the read position.
    ring_.assign(static_cast<std::size_t>(std::ceil(std::max(settings_.maxBacklog, settings_.maxDelay) * settings_.monitorRate)) + 4,
                 0.0f);
}

void AudioMixer::begin(double at) {
    if (timeline_.started() || monitorStarted_) return;
    timeline_.begin(at);
    // The output's first sample and the read position's are the audio of `targetDelay` before
    // the start: the monitor's sample 0 is that moment, and its first piece gets silence ahead of
    // it up to its capture time (as when its times jump), so each of its samples is at its time.
    monitorStarted_ = true;
    monitorEnd_ = at - settings_.targetDelay;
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

void AudioMixer::addMonitor(const float* samples, std::size_t count, double capturedAt, std::vector<float>& out) {
    const double rate = settings_.monitorRate;
    if (monitorStarted_ && capturedAt - monitorEnd_ > MicrophoneTimeline::kInOrder) {
        // The monitor's times jumped (its stream began anew, on another output): silence
        // of the jump keeps each of its samples at its time in the ring.
        const auto jump = std::llround((capturedAt - monitorEnd_) * rate);
        writeMonitor(nullptr, std::size_t(jump));
        monitorRate_.count += jump;
        // Audio of the monitor that never came (the first piece after `begin` only starts late,
        // and one that failed was not waited for).
        if (monitorDelivered_ && !monitorAbsent_) {
            ++monitorGaps_;
            lastMonitorGap_ = std::llround(double(jump) * settings_.outputRate / rate);
        }
    }
    monitorDelivered_ = true;
    monitorStarted_ = true;
    monitorEnd_ = capturedAt + double(count) / rate;
    monitorRate_.add(count, monitorEnd_);
    // Without a microphone the piece is read at once: it goes into the ring first.
    if (microphoneGone_) writeMonitor(samples, count);
    // A microphone that has delivered nothing while the monitor ran on for as long as
    // the ring holds (or at all, once it is gone): its time goes on as silence, with the
    // monitor's oldest audio.
    const std::int64_t fill = timeline_.stallFill(monitorEnd_);
    if (fill > 0) {
        microphoneRate_.count += fill;
        resumeReading(timeline_.end() - double(fill) / settings_.outputRate);
        mixSilence(fill, out);
    }
    if (!microphoneGone_) writeMonitor(samples, count);
    monitorAbsent_ = false;
    // The microphone's pieces that waited for this audio go in now.
    if (!waiting_.empty()) mixWaiting(false, out);
}

void AudioMixer::monitorAbsent(std::vector<float>& out) {
    monitorAbsent_ = true;
    monitorGapSoFar_ = 0;
    mixWaiting(true, out);
}

double AudioMixer::outputEnd() const {
    const double held = flushedHeldBack_ ? 0.0 : double(microphoneDelay_.size()) / settings_.outputRate;
    return timeline_.end() - held;
}

void AudioMixer::endMonitorGap() {
    ++monitorGaps_;
    lastMonitorGap_ = monitorGapSoFar_;
    monitorGapSoFar_ = 0;
}

void AudioMixer::microphoneGone() {
    microphoneGone_ = true;
    timeline_.giveUp();
}

void AudioMixer::writeMonitor(const float* samples, std::size_t count) {
    const auto size = std::int64_t(ring_.size());
    // Samples still to be read (the one before the read position included, for the
    // interpolation) that these overwrite are dropped: they will read as silence.
    const std::int64_t needed = std::max(written_ - size, std::int64_t(std::floor(position_)) - 1);
    const std::int64_t overwritten = written_ + std::int64_t(count) - size;
    if (overwritten > needed) droppedMonitor_ += overwritten - needed;
    // More than the ring holds: only the last of them stay.
    const std::size_t skipped = count > ring_.size() ? count - ring_.size() : 0;
    written_ += std::int64_t(skipped);
    auto slot = std::size_t(written_ % size);
    for (std::size_t i = skipped; i < count; ++i) {
        ring_[slot] = samples ? finiteOrSilence(samples[i]) : 0.0f;
        slot = slot + 1 == ring_.size() ? 0 : slot + 1;
    }
    written_ += std::int64_t(count - skipped);
}

void AudioMixer::updateStep() {
    const double nominal = settings_.monitorRate / settings_.outputRate;
    if (monitorRate_.span() >= kMeasureAfter && microphoneRate_.span() >= kMeasureAfter) {
        base_ = std::clamp(monitorRate_.rate() / microphoneRate_.rate(), nominal * (1.0 - kMaxClockDifference),
                           nominal * (1.0 + kMaxClockDifference));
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

void AudioMixer::mix(const float* microphone, std::size_t count, double capturedAt, std::vector<float>& out) {
    const double end = capturedAt + double(count) / settings_.outputRate;
    if (settings_.monitorWait <= 0.0 || monitorAbsent_) {
        mixPiece(microphone, count, capturedAt, out);
        return;
    }
    microphoneLatest_ = std::max(microphoneLatest_, end);
    if (waiting_.empty() && monitorStarted_ && monitorEnd_ >= end) {
        mixPiece(microphone, count, capturedAt, out);
        return;
    }
    waiting_.push_back(Piece{std::vector<float>(microphone, microphone + count), capturedAt});
    waitingSamples_ += count;
    mixWaiting(false, out);
}

void AudioMixer::mixWaiting(bool all, std::vector<float>& out) {
    std::size_t done = 0;
    for (; done < waiting_.size(); ++done) {
        const Piece& piece = waiting_[done];
        const double end = piece.capturedAt + double(piece.samples.size()) / settings_.outputRate;
        // The monitor's audio of the piece's time is here, or the microphone has run on for
        // as long as the monitor is waited for: what it has not delivered of that time is missing.
        const bool covered = monitorStarted_ && monitorEnd_ >= end;
        if (!all && !covered && microphoneLatest_ - end <= settings_.monitorWait) break;
        mixPiece(piece.samples.data(), piece.samples.size(), piece.capturedAt, out);
        waitingSamples_ -= piece.samples.size();
    }
    waiting_.erase(waiting_.begin(), waiting_.begin() + std::ptrdiff_t(done));
}

void AudioMixer::mixPiece(const float* microphone, std::size_t count, double capturedAt, std::vector<float>& out) {
    const MicrophoneTimeline::Placement placement = timeline_.place(capturedAt, count);
    if (placement.gap > 0) {
        // Samples that never came: their time is silence, with the monitor's audio of it.
        microphoneRate_.count += placement.gap;
        resumeReading(capturedAt - double(placement.gap) / settings_.outputRate);
        mixSilence(placement.gap, out);
    }
    if (placement.skip == count) return;
    const double end = capturedAt + double(count) / settings_.outputRate;
    microphone += placement.skip;
    count -= placement.skip;
    microphoneRate_.add(count, end);
    // The monitor's samples past this piece's time: what the read position must leave unread
    // beyond the target (a microphone held up finds the monitor's audio of its time there).
    const double awaited = monitorStarted_ ? (monitorEnd_ - end) * settings_.monitorRate : 0.0;
    mixNow(microphone, count, awaited, false, out);
}

void AudioMixer::mixSilence(std::int64_t count, std::vector<float>& out) {
    // The monitor's audio of that time, read at the measured ratio: the correction that holds the
    // target waits for the microphone's samples (a stall's minutes would carry it far off).
    step_ = base_;
    for (std::int64_t done = 0; done < count;) {
        const auto n = std::min<std::int64_t>(count - done, std::int64_t(kStep * settings_.outputRate));
        mixNow(nullptr, std::size_t(n), 0.0, true, out);
        done += n;
    }
}

void AudioMixer::resumeReading(double at) {
    if (primed_ || !monitorStarted_) return;
    // Monitor sample `written_` is the audio of capture time `monitorEnd_`.
    const double place =
        double(written_) - (monitorEnd_ - at + settings_.targetDelay) * settings_.monitorRate;
    position_ = std::max(position_, place);
    primed_ = true;
    smoothedDelay_ = settings_.targetDelay;
}

bool AudioMixer::flush(std::vector<float>& out, std::optional<double> stoppedAt, std::size_t most) {
    if (!flushing_) {
        // The microphone's pieces waiting for the monitor wait no more: it has delivered all it will.
        mixWaiting(true, out);
        flushing_ = true;
        flushFill_ = 0;
        // More than the usual few pieces of the monitor still unread: they came while the
        // microphone was gone (or held up, and now it never delivers them).
        if (primed_ && available() > settings_.maxDelay * settings_.monitorRate) {
            const double beyond = available() - settings_.targetDelay * settings_.monitorRate;
            flushFill_ = static_cast<std::int64_t>(std::ceil(beyond / step_));
        }
        // The microphone's time falls short of the stop by more than its pieces' usual way takes:
        // it delivered nothing lately or at all (and the monitor perhaps nothing either).
        if (stoppedAt && timeline_.started()) {
            const double missing = *stoppedAt - timeline_.end();
            if (missing > settings_.maxDelay) {
                flushFill_ = std::max(flushFill_, std::int64_t(std::llround(missing * settings_.outputRate)));
            }
        }
    }
    if (flushFill_ > 0) {
        const auto fill = std::int64_t(std::min<std::uint64_t>(std::uint64_t(flushFill_), std::max<std::size_t>(most, 1)));
        resumeReading(timeline_.end());
        timeline_.fill(fill);
        mixSilence(fill, out);
        flushFill_ -= fill;
        if (flushFill_ > 0) return true;
    }
    flushing_ = false;
    timeline_.close();
    mixNow(nullptr, microphoneDelay_.size(), 0.0, true, out);
    flushedHeldBack_ = true;
    // The monitor's audio missing up to the stop counts, unless it is only the last of its
    // pieces on their usual way.
    if (monitorGapSoFar_ > std::int64_t(settings_.maxDelay * settings_.outputRate)) endMonitorGap();
    monitorGapSoFar_ = 0;
    return false;
}

void AudioMixer::mixNow(const float* microphone, std::size_t count, double awaited, bool keepPlace,
                        std::vector<float>& out) {
    const double rate = settings_.monitorRate;
    const double target = settings_.targetDelay * rate;
    // What the monitor holds up to the capture time of the microphone's last sample given.
    const auto ahead = [&] { return available() - awaited; };

    if (!keepPlace) {
        if (!primed_ && ahead() > target) {
            // Run dry (or not begun): the read position keeps its time, `targetDelay` behind
            // the microphone's, and reading goes on from there once the monitor's audio is there.
            position_ += ahead() - target;
        }
        if (ahead() > settings_.maxDelay * rate) {
            // Far ahead (the monitor started early, or came back from a stall in
            // one burst): skip to the target instead of lagging behind.
            position_ += ahead() - target;
            smoothedDelay_ = settings_.targetDelay;
        }
        if (!primed_ && ahead() >= target - 1.0 && available() > 2.0) {
            primed_ = true;
            smoothedDelay_ = std::max(0.0, ahead()) / rate;
        }
        if (primed_) {
            const double weight = std::min(1.0, double(count) / settings_.outputRate / kDelaySmoothing);
            smoothedDelay_ += weight * (std::max(0.0, ahead()) / rate - smoothedDelay_);
            updateStep();
        }
    }

    flushedHeldBack_ = false;
    // Samples mixed without the monitor's audio of their time count towards a gap of it.
    const bool missable = monitorStarted_ && !monitorAbsent_;
    const std::size_t at = out.size();
    out.resize(at + count);
    for (std::size_t i = 0; i < count; ++i) {
        const float monitor = primed_ ? nextMonitorSample() : 0.0f;
        if (!primed_) {
            if (missable) ++monitorGapSoFar_;
        } else if (monitorGapSoFar_ > 0) {
            endMonitorGap();
        }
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
