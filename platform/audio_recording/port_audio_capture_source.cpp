#include "platform/audio_recording/port_audio_capture_source.h"

#include <portaudio.h>

#include "platform/audio_recording/capture_clock.h"
#include "platform/audio_recording/capture_gap_judge.h"
#include "platform/audio_recording/microphone_failure_text.h"
#include "platform/audio_recording/pulse_default_input.h"
#include "platform/audio_recording/steady_seconds.h"
#include "platform/console/console_log.h"
#include "platform/port_audio/port_audio_library.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tandro {

namespace {

// Opening and closing devices is one at a time in the process: PortAudio's
// set-up and tear-down are process-wide. Waiting for a turn can be bounded, so
// a device that never finishes closing does not hold the next recording's
// thread for good.
class DeviceTurn {
public:
    // Never destroyed: a thread closing a device may outlive the process's exit.
    static DeviceTurn& shared() {
        static auto* turn = new DeviceTurn;
        return *turn;
    }

    // Answers whether the turn was had within `limit`.
    bool take(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!free_.wait_for(lock, limit, [this] { return !busy_; })) return false;
        busy_ = true;
        return true;
    }

    void take() {
        std::unique_lock lock(mutex_);
        free_.wait(lock, [this] { return !busy_; });
        busy_ = true;
    }

    void give() {
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        free_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool busy_ = false;
};

// The reading threads still running, each until its device is closed (or was never opened). The
// process's exit waits for them: the sound libraries load and unload plugins while a device opens
// and closes, which must not overlap the unloading of the libraries at exit.
class DeviceThreads {
public:
    // Never destroyed, like the turn.
    static DeviceThreads& shared() {
        static auto* threads = new DeviceThreads;
        return *threads;
    }

    void add() {
        std::lock_guard lock(mutex_);
        ++running_;
    }

    void remove() {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        none_.notify_all();
    }

    bool waitForNone(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return none_.wait_until(lock, deadline, [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable none_;
    int running_ = 0;
};

// Samples read over which the input's usual lateness must hold before the reader counts as
// reading at the input's pace (half a second: a reader catching up at 1 % faster than real time
// brings it down by more than half a read meanwhile).
constexpr std::int64_t kSteadyFrames = std::int64_t(0.5 * PortAudioCaptureSource::kSampleRate);

// More silence than this is not made up for one gap (a clock that jumped).
constexpr std::int64_t kMostLostFilled = std::int64_t(3600 * PortAudioCaptureSource::kSampleRate);

std::string lostReport(std::int64_t frames) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", double(frames) / PortAudioCaptureSource::kSampleRate);
    return std::string("The microphone lost ") + seconds +
           " s of audio (its input overflowed, or the device delivered nothing for a while, and the "
           "audio did not come later); the recording keeps silence of that length in its place.";
}

// The default input's device goes through the sound server (PulseAudio, or PipeWire's service
// for it), which can name the input it reaches.
bool reachesSoundServer(const std::string& device) {
    return device == "default" || device == "pulse" || device == "pipewire" || device == "sysdefault";
}

// Why `device` could not be opened or started, with PortAudio's `error`: the input named as the
// sound server names it, the cause in plain words.
std::string openFailure(const std::string& device, PaError error) {
    using Cause = MicrophoneFailureText::Cause;
    std::string input = device;
    Cause cause = Cause::unknown;
    switch (error) {
    case paUnanticipatedHostError:
        cause = MicrophoneFailureText::causeOfSystemError(int(Pa_GetLastHostErrorInfo()->errorCode));
        break;
    case paDeviceUnavailable:
        cause = Cause::busy;
        break;
    case paInvalidSampleRate:
    case paInvalidChannelCount:
    case paSampleFormatNotSupported:
        cause = Cause::unsupportedFormat;
        break;
    default:
        break;
    }
    if (reachesSoundServer(device)) {
        input.clear();
        // Asked only now, on the reading thread: the answer names the input and may tell the cause.
        if (const std::optional<PulseDefaultInput> reached = PulseDefaultInput::find()) {
            input = reached->displayName();
            if (!reached->exists) cause = Cause::noSuchInput;
        }
    }
    return MicrophoneFailureText::openFailure(input, cause);
}

// PortAudio's default input, mono float at the source's rate.
class PortAudioInputDevice : public CaptureDevice {
public:
    explicit PortAudioInputDevice(PortAudioCaptureSource::Input use) : use_(use) {}

    bool open(std::string& failure) override {
        PaError error = PortAudioLibrary::initialize();
        if (error != paNoError) {
            failure = "Could not start recording from the microphone: the audio system is not available.";
            return false;
        }
        const PaDeviceIndex device = Pa_GetDefaultInputDevice();
        if (device == paNoDevice) {
            PortAudioLibrary::terminate();
            failure = "Could not start recording from the microphone: no audio input device was found.";
            return false;
        }
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        const std::string name = info && info->name ? info->name : std::string();
        if (use_ == PortAudioCaptureSource::Input::microphoneOnly && reachesSoundServer(name)) {
            // Where no microphone exists, the sound server's default input is an output's monitor:
            // recorded beside that output, the same sound would go in twice.
            const std::optional<PulseDefaultInput> reached = PulseDefaultInput::find();
            if (reached && reached->exists && reached->isMonitor && reached->monitorsDefaultOutput) {
                PortAudioLibrary::terminate();
                failure = MicrophoneFailureText::noMicrophone(reached->monitoredOutput);
                return false;
            }
        }
        PaStreamParameters input{};
        input.device = device;
        input.channelCount = 1;
        input.sampleFormat = paFloat32;
        input.suggestedLatency = info ? info->defaultLowInputLatency : 0.05;

        error = Pa_OpenStream(&stream_, &input, nullptr, PortAudioCaptureSource::kSampleRate,
                              PortAudioCaptureSource::kFramesPerRead, paClipOff, nullptr, nullptr);
        if (error != paNoError) {
            stream_ = nullptr;
            failure = openFailure(name, error);
            PortAudioLibrary::terminate();
            return false;
        }
        error = Pa_StartStream(stream_);
        if (error != paNoError) {
            failure = openFailure(name, error);
            Pa_CloseStream(stream_);
            stream_ = nullptr;
            PortAudioLibrary::terminate();
            return false;
        }
        return true;
    }

    bool read(float* buffer, unsigned long frames, std::string& failure) override {
        // An overflow lost some input, but the samples read are good; how much
        // was lost the reads that follow tell (see CaptureGapJudge).
        const PaError error = Pa_ReadStream(stream_, buffer, frames);
        if (error == paNoError || error == paInputOverflowed) return true;
        failure = std::string("Recording stopped: the microphone stopped delivering audio (") + Pa_GetErrorText(error) +
                  ").";
        return false;
    }

    // Asked only while the input looks behind (a read normally leaves next to
    // nothing waiting), so a sound server that stops answering is met in the read alone.
    long framesWaiting() override { return stream_ ? Pa_GetStreamReadAvailable(stream_) : -1; }

    double latencySeconds() const override {
        const PaStreamInfo* info = stream_ ? Pa_GetStreamInfo(stream_) : nullptr;
        return info ? info->inputLatency : 0.0;
    }

    void close() override {
        if (!stream_) return;
        Pa_StopStream(stream_);
        Pa_CloseStream(stream_);
        stream_ = nullptr;
        PortAudioLibrary::terminate();
    }

private:
    PortAudioCaptureSource::Input use_;
    PaStream* stream_ = nullptr;
};

}  // namespace

// What one run between start and stop shares with its reading thread.
struct PortAudioCaptureSource::Run {
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> failed{false};  // capture ended on its own
    std::atomic<double> latency{0.0};  // the opened device's input latency
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;  // the device is closed or was never opened; guarded by mutex
    // Held while the samples of a read are judged and delivered, and while a
    // stop hands on those the judge holds back, never while the device is asked.
    std::mutex handOn;
    CaptureGapJudge judge{kSampleRate};  // guarded by handOn
    // Capture times of what is handed on: the reads and the gaps judged lost advance it, so a
    // gap moves the times of what follows by its length and a reader held up does not.
    CaptureClock stamps{kSampleRate};  // guarded by handOn
    std::int64_t handedOut = 0;  // samples handed on so far, silence of gaps included; guarded by handOn
    bool handedOn = false;  // a stop has handed on what the judge held; guarded by handOn
    // The first samples read, held back until the capture clock knows the input's usual lateness
    // (see readUntilStopped), which times them. Guarded by handOn, as are the two flags.
    std::vector<float> early;
    bool caughtUp = false;  // a read has left less than a read's worth waiting
    bool started = false;   // the first samples have been handed on
    // The usual lateness when it last fell by half a read's length or more, and the samples read
    // by then: while it keeps falling, the reads come faster than real time.
    double paceMark = 0.0;
    std::int64_t paceMarkedAt = 0;

    // Hands `count` samples to the sink as the next of the stream, with their capture time.
    void handOut(CaptureSinkSlot& slot, const float* samples, std::size_t count, bool unlessStopped) {
        const double capturedAt = stamps.timeOf(handedOut, latency);
        handedOut += std::int64_t(count);
        if (unlessStopped) {
            slot.deliverUnless(stopRequested, samples, count, capturedAt);
        } else {
            slot.deliver(samples, count, capturedAt);
        }
    }

    // Hands the samples on in pieces of a read's length.
    void handOutAll(CaptureSinkSlot& slot, const std::vector<float>& samples) {
        for (std::size_t done = 0; done < samples.size(); done += kFramesPerRead) {
            handOut(slot, samples.data() + done, std::min<std::size_t>(samples.size() - done, kFramesPerRead), false);
        }
    }

    void markClosed() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        changed.notify_all();
    }

    // Answers whether the device was closed within `limit`.
    bool waitClosed(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [this] { return closed; });
    }

    // Capture ended on its own: the handler hears of it unless the run was stopped.
    void fail(CaptureSinkSlot& slot, const std::string& reason) {
        if (stopRequested) return;
        failed = true;
        slot.reportFailure(reason);
    }
};

PortAudioCaptureSource::PortAudioCaptureSource(Input use)
    : PortAudioCaptureSource([use] { return std::make_unique<PortAudioInputDevice>(use); }) {}

PortAudioCaptureSource::PortAudioCaptureSource(DeviceFactory makeDevice, std::chrono::milliseconds closeLimit,
                                               Clock clock)
    : makeDevice_(std::move(makeDevice)),
      closeLimit_(closeLimit),
      clock_(clock ? std::move(clock) : Clock(&steadySeconds)) {}

PortAudioCaptureSource::~PortAudioCaptureSource() {
    // Only a stop asked for hands on the held-back samples: whoever set the sink may be gone.
    endRun(false);
}

double PortAudioCaptureSource::inputLatency() const {
    std::lock_guard lock(runLock_);
    return run_ ? run_->latency.load() : 0.0;
}

bool PortAudioCaptureSource::isRunning() const {
    std::lock_guard lock(runLock_);
    return run_ && !run_->stopRequested && !run_->failed;
}

void PortAudioCaptureSource::start() {
    std::lock_guard lock(runLock_);
    if (run_ && !run_->stopRequested && !run_->failed) return;
    // A run that failed on its own is over; its thread closes its device.
    run_ = std::make_shared<Run>();
    DeviceThreads::shared().add();
    std::thread(readUntilStopped, run_, slot_, makeDevice_, clock_, closeLimit_).detach();
}

bool PortAudioCaptureSource::waitForDevicesClosed(std::chrono::steady_clock::time_point deadline) {
    return DeviceThreads::shared().waitForNone(deadline);
}

void PortAudioCaptureSource::stop() {
    endRun(true);
}

void PortAudioCaptureSource::endRun(bool handOnHeld) {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(runLock_);
        run = std::move(run_);
        run_.reset();
    }
    if (!run) return;
    // Set before the sink is cleared: the thread checks it under the sink's
    // lock, so nothing of this run is delivered after this. A gap's silence
    // still being delivered is cut short by it.
    run->stopRequested = true;
    {
        // The samples held back while it was not known whether what looked
        // missing comes were read: they go to the sink as they are.
        std::lock_guard handingOn(run->handOn);
        run->handedOn = true;
        std::vector<float> held;
        run->judge.release(held);
        if (handOnHeld) {
            run->handOutAll(*slot_, run->early);
            run->handOutAll(*slot_, held);
        }
    }
    slot_->clearAll();
    {
        std::lock_guard lock(run->mutex);
        if (run->closed) return;
    }
    // Someone has to notice a device that never closes; the thread reading it cannot.
    std::thread([run, limit = closeLimit_] {
        if (!run->waitClosed(limit)) consoleLog("Recording", kNotClosedReason);
    }).detach();
}

void PortAudioCaptureSource::readUntilStopped(const std::shared_ptr<Run>& run,
                                              const std::shared_ptr<CaptureSinkSlot>& slot,
                                              const DeviceFactory& makeDevice, const Clock& clock,
                                              std::chrono::milliseconds limit) {
    // Counted from start(); uncounted once the device is closed, whichever way the thread ends.
    struct Counted {
        ~Counted() { DeviceThreads::shared().remove(); }
    } counted;
    std::unique_ptr<CaptureDevice> device;
    std::string failure;
    if (!DeviceTurn::shared().take(limit)) {
        failure = kStillClosingReason;
    } else {
        // A run stopped while it waited for its turn opens nothing.
        if (!run->stopRequested) {
            device = makeDevice();
            if (!device->open(failure)) device.reset();
        }
        DeviceTurn::shared().give();
    }
    if (!device) {
        run->fail(*slot, failure);
        run->markClosed();
        return;
    }
    run->latency = device->latencySeconds();
    std::vector<float> buffer(kFramesPerRead);
    std::vector<float> ready;
    const std::vector<float> silence(kFramesPerRead, 0.0f);
    while (!run->stopRequested) {
        if (!device->read(buffer.data(), kFramesPerRead, failure)) {
            run->fail(*slot, failure);
            break;
        }
        const double now = clock();
        std::unique_lock handingOn(run->handOn);
        // A stop meanwhile has handed on what was held; what was read after it is not delivered.
        if (run->handedOn) break;
        // The device is asked without the lock: a stop never waits for the device.
        const std::function<long()> waiting = [&] {
            handingOn.unlock();
            const long frames = device->framesWaiting();
            handingOn.lock();
            return frames;
        };
        const bool firstRead = run->stamps.end() == 0;
        run->stamps.arrived(std::int64_t(buffer.size()), now);
        // Reads that bring the usual lateness down came faster than real time: the reader is still
        // catching up on what the input held for it, whatever the device's count of waiting frames
        // says (PulseAudio's ALSA device counts only what its own small buffer holds, not what the
        // sound server keeps behind it). A starved reader may catch up only a little faster than
        // real time, each read barely earlier than the last, so the reads are at the input's pace
        // only once the lateness has not fallen by half a read's length over kSteadyFrames.
        if (firstRead || run->stamps.lateness() <= run->paceMark - 0.5 * double(kFramesPerRead) / kSampleRate) {
            run->paceMark = run->stamps.lateness();
            run->paceMarkedAt = run->stamps.end();
        }
        const bool atPace = run->stamps.end() - run->paceMarkedAt >= kSteadyFrames;
        // Samples that never came are a gap of known length: silence of that
        // length keeps the recording, and whatever pairs with it, true to the
        // clock. Samples that only came late are kept once, as they are.
        const std::int64_t gap = run->judge.take(buffer.data(), buffer.size(), now, waiting, ready);
        if (run->handedOn) break;
        if (!run->started) {
            // While a read leaves another read's worth waiting, or came faster than real time, the
            // reader is catching up on what the input delivered before its first read (which came
            // late: the reader started late, on a busy machine), and the clock does not know the
            // input's usual lateness yet; the read after one at pace that leaves less waits for
            // fresh frames, and then it does. The first samples are held until then, so that they
            // are timed by it.
            if (gap == 0 && !run->caughtUp && double(run->early.size()) < CaptureGapJudge::kMostHeld * kSampleRate) {
                const long frames = waiting();
                if (run->handedOn) break;
                if (frames >= 0) {
                    run->caughtUp = frames < long(kFramesPerRead) && atPace;
                    run->early.insert(run->early.end(), ready.begin(), ready.end());
                    continue;
                }
            }
            run->started = true;
            run->handOutAll(*slot, run->early);
            run->early.clear();
        }
        if (gap > 0) {
            consoleLog("Recording", lostReport(gap));
            // The lost samples' time passed too: counted, they bring the stream back to its usual lateness.
            run->stamps.skip(gap);
            run->stamps.arrived(0, now);
        }
        const std::int64_t filled = std::min(gap, kMostLostFilled);
        for (std::int64_t left = filled; left > 0 && !run->stopRequested;) {
            const auto count = static_cast<std::size_t>(std::min<std::int64_t>(left, kFramesPerRead));
            run->handOut(*slot, silence.data(), count, true);
            left -= std::int64_t(count);
        }
        run->handedOut += gap - filled;
        // Delivered even when a stop is asked for meanwhile: it waits for the
        // lock, and clears the sink only after it has handed on what is held.
        run->handOutAll(*slot, ready);
    }
    DeviceTurn::shared().take();
    device->close();
    device.reset();
    DeviceTurn::shared().give();
    run->markClosed();
}

}  // namespace tandro
