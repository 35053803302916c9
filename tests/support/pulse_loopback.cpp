#include "tests/support/pulse_loopback.h"

#include "tests/support/child_process.h"
#include "tests/support/wait_scale.h"

#include <errno.h>
#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace tandro::test {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kPlayAheadSamples = 4800;  // 100 ms
constexpr int kMostPipeBytes = 1 << 20;          // the default limit of /proc/sys/fs/pipe-max-size

}  // namespace

bool PulseLoopback::start() {
    if (!startServer()) return false;
    epoch_ = std::chrono::steady_clock::now();
    if (feedAhead_) return startFeeder();
    if (deviceClocked_) {
        if (play(signal_, "loopback_voice")) return true;
        failure_ = "the server refused the player of the microphone's signal";
        return false;
    }
    writer_ = std::thread([this] { writeSignal(); });
    return true;
}

bool PulseLoopback::startServer() {
    const std::string name = program_.empty() ? std::string("pulseaudio") : program_;
    const std::string program = findProgram(name);
    if (program.empty()) {
        missing_ = true;
        failure_ = name + " is not installed (scripts/setup.sh installs it)";
        return false;
    }
    const fs::path root = dir_.path();
    fifo_ = root / "mic.fifo";
    socket_ = root / "native";
    std::ofstream(root / "pulse.conf")
        << "load-module module-native-protocol-unix socket=" << socket_.string() << " auth-anonymous=1\n";
    if (deviceClocked_) {
        std::ofstream(root / "pulse.conf", std::ios::app)
            << "load-module module-null-sink sink_name=loopback_voice rate=48000 channels=1\n"
            << "set-default-source loopback_voice.monitor\n";
    } else {
        std::ofstream(root / "pulse.conf", std::ios::app)
            << "load-module module-pipe-source source_name=loopback_mic file=" << fifo_.string()
            << " format=s16le rate=48000 channels=1\n"
            << "set-default-source loopback_mic\n";
    }
    if (withOutput_) {
        std::ofstream(root / "pulse.conf", std::ios::app)
            << "load-module module-null-sink sink_name=loopback_out\nset-default-sink loopback_out\n";
    }
    home_.emplace("HOME", root.string());
    runtimeDir_.emplace("XDG_RUNTIME_DIR", root.string());
    pulseServer_.emplace("PULSE_SERVER", "unix:" + socket_.string());

    const std::string config = (root / "pulse.conf").string();
    const std::string log = (root / "pulse.log").string();
    std::vector<std::string> args = {"pulseaudio", "-n", "-F", config, "--exit-idle-time=-1", "--daemonize=no",
                                     "--log-target=file:" + log};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Every server of a test run would claim the same name on the shared session
    // bus, and all but the first would exit; without a bus address (or a display
    // to start one from) the server goes on without D-Bus.
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        if (variable.starts_with("DBUS_SESSION_BUS_ADDRESS=") || variable.starts_with("DISPLAY=")) continue;
        environment.push_back(*entry);
    }
    environment.push_back(nullptr);
    // The server writes to its log file and error file only. It must not hold the
    // test's own output open: a test that dies (a sanitizer's report ends it at
    // once) leaves the server running, and the test runner would wait for that
    // output's end.
    const std::string errors = (root / "pulse.err").string();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int spawned = posix_spawn(&pid_, program.c_str(), &files, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        pid_ = -1;
        failure_ = "could not start " + program + ": " + std::strerror(spawned);
        return false;
    }
    // The server is ready once its socket and the FIFO exist and it answers
    // (it loads its modules after making the socket).
    const bool canAsk = std::system("command -v pactl > /dev/null 2>&1") == 0;
    const auto limit = scaledWait(startLimit_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string source = deviceClocked_ ? "loopback_voice.monitor" : "loopback_mic";
    const std::string askSource = "pactl get-default-source 2>/dev/null | grep -q " + source;
    for (;;) {
        const bool madeSocket = fs::exists(socket_) && (deviceClocked_ || fs::exists(fifo_));
        if (madeSocket && (!canAsk || std::system(askSource.c_str()) == 0)) return true;
        if (const int status = waitForEnd(pid_, std::chrono::milliseconds(0)); status >= 0) {
            pid_ = -1;
            failure_ = program + " " + describeStatus(status) + " before it answered";
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            failure_ = program + " did not answer within " + describeLimit(limit) +
                       (madeSocket ? " (it made its socket, but its default source is not " + source + ")"
                                   : " (it made no socket)");
            endProcess(pid_);
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    failure_ += serverOutput();
    return false;
}

// The end of what the server wrote to its error output and its log: where the reason is.
std::string PulseLoopback::serverOutput() const {
    std::string said;
    const std::pair<const char*, const char*> files[] = {{"pulse.err", "; it said:\n"},
                                                         {"pulse.log", "; its log ends:\n"}};
    for (const auto& [file, label] : files) {
        const int fd = open((dir_.path() / file).c_str(), O_RDONLY | O_CLOEXEC);
        if (const std::string tail = tailOfFile(fd); !tail.empty()) said += label + tail;
        if (fd >= 0) close(fd);
    }
    return said;
}

bool PulseLoopback::startFeeder() {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        failure_ = std::string("no pipe for pacat: ") + std::strerror(errno);
        return false;
    }
    std::vector<std::string> args = {"pacat", "--playback", "--raw", "--format=s16le", "--rate=48000",
                                     "--channels=1", "--device=loopback_voice", "--latency-msec=1000"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, pipeEnds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&feeder_, "pacat", &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    close(pipeEnds[0]);
    if (spawned != 0) {
        feeder_ = -1;
        close(pipeEnds[1]);
        failure_ = std::string("could not start pacat: ") + std::strerror(spawned);
        return false;
    }
    writer_ = std::thread([this, fd = pipeEnds[1]] { feedSignal(fd); });
    return true;
}

// The signal as fast as the player takes it: the pipe and the player's buffer
// hold it ahead, and the device plays it at the server's pace.
void PulseLoopback::feedSignal(int fd) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::vector<std::int16_t> piece(4800);
    std::int64_t n = 0;
    bool open = true;
    while (open && !stopWriting_) {
        for (auto& sample : piece) sample = static_cast<std::int16_t>(32767.0f * signal_(n++));
        // Every byte, in order: a piece written in part would shift what follows.
        const auto* bytes = reinterpret_cast<const char*>(piece.data());
        std::size_t left = piece.size() * sizeof(std::int16_t);
        while (left > 0) {
            const ssize_t written = write(fd, bytes, left);
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) {
                open = false;
                break;
            }
            bytes += written;
            left -= std::size_t(written);
        }
    }
    close(fd);
}

bool PulseLoopback::pactl(const std::string& arguments) const {
    return std::system(("pactl " + arguments + " > /dev/null 2>&1").c_str()) == 0;
}

bool PulseLoopback::play(Signal signal, const std::string& sink) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = 48000;
    spec.channels = 1;
    // The stream is kept 100 ms ahead of the time line (playing starts
    // once that much is written), so it never runs dry: a stream that did
    // would drop what is written late, and sample n plays when it is due.
    pa_buffer_attr buffering{};
    buffering.maxlength = static_cast<std::uint32_t>(-1);
    buffering.tlength = kPlayAheadSamples * sizeof(std::int16_t);
    buffering.prebuf = kPlayAheadSamples * sizeof(std::int16_t);
    buffering.minreq = static_cast<std::uint32_t>(-1);
    buffering.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple* connection = pa_simple_new(nullptr, "Tandro test player", PA_STREAM_PLAYBACK,
                                          sink.empty() ? nullptr : sink.c_str(), "test sound", &spec, nullptr,
                                          &buffering, &error);
    if (!connection) return false;
    players_.emplace_back([this, connection, signal = std::move(signal)] { playSignal(connection, signal); });
    return true;
}

void PulseLoopback::playSignal(void* opened, Signal signal) {
    auto* connection = static_cast<pa_simple*>(opened);
    std::vector<std::int16_t> piece(480);
    std::int64_t n = 0;
    bool started = false;
    while (!stopWriting_) {
        // What is written now is heard after the stream's latency: the sample
        // due then is the one to write (a jump only when the server's
        // buffering changed). Keeps kPlayAheadSamples written ahead.
        int error = 0;
        const pa_usec_t latency = started ? pa_simple_get_latency(connection, &error) : 0;
        const double heardAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch_).count() +
                               double(latency) / 1e6;
        const auto due = static_cast<std::int64_t>(heardAt * 48000.0);
        if (!started || std::llabs(due - n) > 480) n = due;
        started = true;
        for (auto& sample : piece) sample = static_cast<std::int16_t>(32767.0f * signal(n++));
        if (pa_simple_write(connection, piece.data(), piece.size() * sizeof(std::int16_t), &error) < 0) {
            std::lock_guard lock(failureLock_);
            playerFailure_ = pa_strerror(error);
            break;
        }
        if (std::int64_t(latency) * 48 / 1000 >= kPlayAheadSamples) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    pa_simple_free(connection);
}

std::string PulseLoopback::playerFailure() const {
    std::lock_guard lock(failureLock_);
    return playerFailure_;
}

PulseLoopback::~PulseLoopback() {
    // The server first: an idle server stops draining the FIFO, and its end
    // makes a blocked write fail, so the writer always finishes.
    stopWriting_ = true;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // The player goes with the server; its end makes a blocked write fail.
    if (feeder_ > 0) {
        kill(feeder_, SIGTERM);
        waitpid(feeder_, nullptr, 0);
    }
    if (writer_.joinable()) writer_.join();
    for (std::thread& player : players_) player.join();
}

// The signal in 10 ms writes, paced by the clock or by the server's reads.
void PulseLoopback::writeSignal() {
    // A server gone away makes the write fail (EPIPE) instead of killing the test.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    // Without a reader the open fails at once rather than waiting for one.
    const int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return;
    // In real time the writer keeps to its time line, as a microphone does: a piece the full pipe
    // has no room for (nobody records, or the server does not read) is dropped, where a blocked
    // writer would fall behind and then write everything it owes in one burst.
    if (!realTime_) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    bool holdingLonger = false;
    std::vector<std::int16_t> piece(480);
    std::int64_t n = 0;
    const auto began = epoch_;
    while (!stopWriting_) {
        if (realTime_) std::this_thread::sleep_until(began + std::chrono::microseconds(n * 1'000'000 / 48000));
        if (!holdingLonger && holdLonger_) {
            holdingLonger = true;
            fcntl(fd, F_SETPIPE_SZ, kMostPipeBytes);
        }
        for (auto& sample : piece) sample = static_cast<std::int16_t>(32767.0f * signal_(n++));
        // A piece is within the pipe's atomic write size: written whole, or not at all.
        if (write(fd, piece.data(), piece.size() * sizeof(std::int16_t)) < 0 && errno != EAGAIN) break;
    }
    close(fd);
}

}  // namespace tandro::test
