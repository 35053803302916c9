#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <optional>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio_capture/port_audio_capture_system.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace murmelo {
namespace {

namespace fs = std::filesystem;

// A private PulseAudio server whose default source is a FIFO (16-bit, 48 kHz, mono) that the
// test writes a tone into; PortAudio reaches it through ALSA's pulse device, as it would reach
// a microphone.
class PulseLoopback {
public:
    bool start() {
        if (std::system("command -v pulseaudio > /dev/null 2>&1") != 0) return false;
        const fs::path root = dir_.path();
        fifo_ = root / "mic.fifo";
        socket_ = root / "native";
        std::ofstream(root / "pulse.conf")
            << "load-module module-native-protocol-unix socket=" << socket_.string() << " auth-anonymous=1\n"
            << "load-module module-pipe-source source_name=loopback_mic file=" << fifo_.string()
            << " format=s16le rate=48000 channels=1\n"
            << "load-module module-null-sink sink_name=loopback_out\n"
            << "set-default-source loopback_mic\nset-default-sink loopback_out\n";
        saved_ = {get("HOME"), get("XDG_RUNTIME_DIR"), get("PULSE_SERVER")};
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + socket_.string()).c_str(), 1);

        const std::string config = (root / "pulse.conf").string();
        const std::string log = (root / "pulse.log").string();
        std::vector<std::string> args = {"pulseaudio", "-n", "-F", config, "--exit-idle-time=-1", "--daemonize=no",
                                         "--log-target=file:" + log};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), environ) != 0) return false;
        // The server is ready once its socket and the FIFO exist.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(fs::exists(socket_) && fs::exists(fifo_))) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        writer_ = std::thread([this] { writeTone(); });
        return true;
    }

    ~PulseLoopback() {
        // The server first: an idle server stops draining the FIFO, and its end makes a
        // blocked write fail, so the writer always finishes.
        stopWriting_ = true;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (writer_.joinable()) writer_.join();
        restore("HOME", saved_[0]);
        restore("XDG_RUNTIME_DIR", saved_[1]);
        restore("PULSE_SERVER", saved_[2]);
    }

    static constexpr double kToneHz = 1000.0;

private:
    static std::optional<std::string> get(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

    // A continuous 1 kHz tone at half scale, 10 ms per write; the server's reads pace it.
    void writeTone() {
        // A server gone away makes the write fail (EPIPE) instead of killing the test.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        // Without a reader the open fails at once rather than waiting for one.
        const int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::vector<std::int16_t> piece(480);
        std::size_t n = 0;
        while (!stopWriting_) {
            for (auto& sample : piece) {
                sample = static_cast<std::int16_t>(16384.0 * std::sin(2.0 * M_PI * kToneHz * static_cast<double>(n++) / 48000.0));
            }
            if (write(fd, piece.data(), piece.size() * sizeof(std::int16_t)) < 0) break;
        }
        close(fd);
    }

    tandro::test::TempDir dir_;
    fs::path fifo_;
    fs::path socket_;
    pid_t pid_ = -1;
    std::thread writer_;
    std::atomic<bool> stopWriting_{false};
    std::array<std::optional<std::string>, 3> saved_;
};

TEST(PulseLoopbackCaptureTest, ThePortAudioEngineTapsTheSystemMicrophone) {
    PulseLoopback loopback;
    if (!loopback.start()) GTEST_SKIP() << "pulseaudio is not available";

    // A system of its own, made after the server is up, so PortAudio lists its devices.
    PortAudioCaptureSystem system;
    const auto devices = system.devices();
    ASSERT_TRUE(devices.has_value());
    auto engine = system.makeEngine();
    const CaptureFormat format = engine->inputFormat();
    ASSERT_GT(format.channelCount, 0u) << "no default input device";

    std::mutex mutex;
    std::vector<float> captured;
    std::vector<std::uint32_t> sizes;
    engine->installTap(1600, format, [&](const CaptureBuffer& buffer) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(buffer.format.sampleRate, format.sampleRate);
        captured.insert(captured.end(), buffer.channels[0], buffer.channels[0] + buffer.frameLength);
        sizes.push_back(buffer.frameLength);
    });
    engine->start();
    EXPECT_TRUE(engine->isRunning());
    const auto enough = static_cast<std::size_t>(format.sampleRate);  // one second
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto count = [&] {
        std::lock_guard lock(mutex);
        return captured.size();
    };
    while (count() < enough && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    engine->pause();
    const std::size_t afterPause = count();
    engine->stop();
    engine->removeTap();
    EXPECT_EQ(count(), afterPause);  // nothing arrives once paused

    std::lock_guard lock(mutex);
    ASSERT_GE(captured.size(), enough);
    EXPECT_EQ(sizes.front(), 1600u);
    // The tone, at the device's rate: the second half of the capture (past any start-up silence)
    // has the tone's loudness and frequency.
    const std::size_t from = captured.size() / 2;
    double energy = 0.0;
    int crossings = 0;
    for (std::size_t i = from; i < captured.size(); ++i) {
        energy += captured[i] * captured[i];
        if (i > from && captured[i - 1] < 0.0f && captured[i] >= 0.0f) ++crossings;
    }
    const double rms = std::sqrt(energy / static_cast<double>(captured.size() - from));
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.1);
    const double seconds = static_cast<double>(captured.size() - from) / format.sampleRate;
    EXPECT_NEAR(crossings / seconds, PulseLoopback::kToneHz, 30.0);
}

}  // namespace
}  // namespace murmelo
