#pragma once

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tandro::test {

// A private PulseAudio server whose default source is a FIFO (16-bit, 48 kHz,
// mono) fed with a signal the test chooses (as fast as the server takes it,
// or in real time);
// PortAudio reaches it through ALSA's pulse device, as it would reach a
// microphone. Its default output is a null sink ("loopback_out"), which a
// test can play to; a server made `withoutOutput` has no output at all.
// While it runs, HOME, XDG_RUNTIME_DIR and PULSE_SERVER point at it.
class PulseLoopback {
public:
    // Sample `n` of the signal, in [-1, 1].
    using Signal = std::function<float(std::int64_t n)>;

    // `realTime`: the signal is written at the pace a microphone delivers it, and what the server
    // does not take is dropped (see keepWhatAStoppedServerMisses).
    explicit PulseLoopback(Signal signal, bool realTime = false, bool withOutput = true)
        : signal_(std::move(signal)), realTime_(realTime), withOutput_(withOutput) {}
    ~PulseLoopback();
    PulseLoopback(const PulseLoopback&) = delete;
    PulseLoopback& operator=(const PulseLoopback&) = delete;

    // The microphone is a device on the server's own clock, as a real one is:
    // the monitor of a null sink ("loopback_voice") that a player feeds with
    // the signal in real time, as the output is fed (see `play`). Before start();
    // needs an output.
    void clockTheMicrophoneByTheServer() { deviceClocked_ = true; }
    // The same device, fed by a player process of the sound server's own
    // (pacat) with a second of buffering, which this process keeps filled: the
    // signal's samples follow one another without a break however late this
    // process runs (a sanitizer's slowdown, a busy machine), where the player of
    // `play` keeps to the time line by skipping. Sample n is not tied to
    // epoch(). Before start().
    void feedTheMicrophoneAhead() { deviceClocked_ = feedAhead_ = true; }

    // For the FIFO written in real time: from now on the pipe keeps what the server does not read
    // for up to about 10 s (the largest pipe an unprivileged process may have), so a server
    // stopped meanwhile finds it waiting, as a sound server finds what a microphone captured while
    // it was held up. Until then what the server does not take is dropped, as a device drops what
    // nobody records.
    void keepWhatAStoppedServerMisses() { holdLonger_ = true; }

    // The server program to run in place of "pulseaudio" on PATH, and how long it may take to
    // answer (stretched by waitScale()). Before start().
    void useServerProgram(std::string program, std::chrono::milliseconds limit) {
        program_ = std::move(program);
        startLimit_ = limit;
    }

    // Starts the server and the writer; false when pulseaudio is missing or does not come up, and
    // then failure() says why. Tests start it with TANDRO_START_LOOPBACK (loopback_start.h).
    bool start();
    // Whether the server program is not installed (the one reason for a test to skip).
    bool missing() const { return missing_; }
    // Why start() answered false: the program missing, how the server ended and what it wrote, or
    // the wait it did not answer within; empty once started.
    const std::string& failure() const { return failure_; }

    // In real time: when sample 0 of the microphone's signal was due; sample n is due n / 48000 s later.
    std::chrono::steady_clock::time_point epoch() const { return epoch_; }

    // Plays `signal` to `sink` (the default output when empty) in real time on
    // the microphone's time line: sample n of it is written when sample n of
    // the microphone's signal is. Answers false when the server refuses.
    bool play(Signal signal, const std::string& sink = {});
    // Why a player stopped playing before the loopback went; empty while all play.
    std::string playerFailure() const;
    // The server's process (to stop and continue it), once started.
    pid_t serverProcess() const { return pid_; }
    // Runs pactl with `arguments` against this server; answers whether it succeeded.
    bool pactl(const std::string& arguments) const;

private:
    bool startServer();
    std::string serverOutput() const;
    void writeSignal();
    bool startFeeder();
    void feedSignal(int fd);
    void playSignal(void* connection, Signal signal);

    Signal signal_;
    bool realTime_ = false;
    bool deviceClocked_ = false;
    bool feedAhead_ = false;
    pid_t feeder_ = -1;
    bool withOutput_ = true;
    std::chrono::steady_clock::time_point epoch_;
    std::vector<std::thread> players_;
    TempDir dir_;
    std::filesystem::path fifo_;
    std::filesystem::path socket_;
    pid_t pid_ = -1;
    std::string program_;
    std::chrono::milliseconds startLimit_ = std::chrono::seconds(20);
    bool missing_ = false;
    std::string failure_;
    std::thread writer_;
    std::atomic<bool> stopWriting_{false};
    std::atomic<bool> holdLonger_{false};
    mutable std::mutex failureLock_;
    std::string playerFailure_;
    // Set by start() and put back when the loopback goes; untouched when start() gave up early.
    std::optional<ScopedEnv> home_, runtimeDir_, pulseServer_;
};

}  // namespace tandro::test
