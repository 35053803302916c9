#pragma once

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace tandro::test {

// A private PulseAudio server whose default source is a FIFO (16-bit, 48 kHz,
// mono) fed with a signal the test chooses (as fast as the server takes it,
// or in real time);
// PortAudio reaches it through ALSA's pulse device, as it would reach a
// microphone. While it runs, HOME, XDG_RUNTIME_DIR and PULSE_SERVER point at it.
class PulseLoopback {
public:
    // Sample `n` of the signal, in [-1, 1].
    using Signal = std::function<float(std::int64_t n)>;

    // `realTime`: the signal is written at the pace a microphone delivers it.
    explicit PulseLoopback(Signal signal, bool realTime = false) : signal_(std::move(signal)), realTime_(realTime) {}
    ~PulseLoopback();
    PulseLoopback(const PulseLoopback&) = delete;
    PulseLoopback& operator=(const PulseLoopback&) = delete;

    // Starts the server and the writer; false when pulseaudio is missing or does not come up.
    bool start();

private:
    void writeSignal();

    Signal signal_;
    bool realTime_ = false;
    TempDir dir_;
    std::filesystem::path fifo_;
    std::filesystem::path socket_;
    pid_t pid_ = -1;
    std::thread writer_;
    std::atomic<bool> stopWriting_{false};
    // Set by start() and put back when the loopback goes; untouched when start() gave up early.
    std::optional<ScopedEnv> home_, runtimeDir_, pulseServer_;
};

}  // namespace tandro::test
