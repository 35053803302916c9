#include "app/quit_signals.h"

#include "app/quit_deadline.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace tandro {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe from the handler to the event loop; -1 while no QuitSignals exists.
int pipeRead = -1;
std::atomic<int> pipeWrite{-1};
// The signal that asked for the quit (0 while none has), and when it came (CLOCK_MONOTONIC
// nanoseconds; 0 until its handler has noted it). The signals may arrive together on different
// threads: exactly one of them is the first.
std::atomic<int> firstSignal{0};
std::atomic<long long> firstSignalAt{0};
// The status a quit signal ends the process with at once, during start-up; -1 otherwise.
std::atomic<int> endAtOnceStatus{-1};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long long>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

long long monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

void onSignal(int number) {
    // Nothing is open that a quit would save: the process ends here, also while start-up
    // waits outside any event loop.
    if (const int status = endAtOnceStatus.load(); status >= 0) ::_exit(status);
    int first = 0;
    if (!firstSignal.compare_exchange_strong(first, number)) {
        if (QuitSignals::joinsRunningQuit(first, number, firstSignalAt.load(), monotonicNanoseconds())) return;
        // The user asks again while the quit asked for first is still running: this ends the
        // process now, with the signal's own default action (its exit status tells the sender).
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    firstSignalAt = monotonicNanoseconds();
    const int saved = errno;
    const char byte = static_cast<char>(number);
    if (const int fd = pipeWrite.load(); fd >= 0) {
        // A full pipe already holds a wake-up: nothing is lost when this write fails.
        const ssize_t written = ::write(fd, &byte, 1);
        static_cast<void>(written);
    }
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> quit, QObject* parent, QuitDeadline* deadline)
    : QObject(parent), quit_(std::move(quit)), deadline_(deadline ? deadline : &QuitDeadline::shared()) {
    int fds[2];
    if (pipeRead >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    pipeRead = fds[0];
    pipeWrite = fds[1];
    firstSignal = 0;
    firstSignalAt = 0;
    notifier_ = std::make_unique<QSocketNotifier>(pipeRead, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readSignal(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        // A signal the process was started with ignored stays ignored: whoever started it asked
        // for that (nohup, so that closing the terminal does not end it; a shell's background job).
        struct sigaction current {};
        if (sigaction(kSignals[i], nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        handled_[i] = sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

QuitSignals::~QuitSignals() {
    if (!notifier_) return;
    // While the process ends for a signal, the handlers stay for the rest of its teardown (the
    // application object handing the clipboard over goes after this): a session manager's SIGHUP
    // that comes with the SIGTERM still joins the quit, and only a user's second signal ends it
    // at once. Otherwise the signals' default actions come back.
    if (firstSignal.load() == 0) {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            if (handled_[i]) std::signal(kSignals[i], SIG_DFL);
        }
    }
    notifier_.reset();
    const int write = pipeWrite.exchange(-1);
    ::close(pipeRead);
    ::close(write);
    pipeRead = -1;
}

void QuitSignals::endAtOnceWith(int status) {
    endAtOnceStatus = status < 0 ? 1 : status;
}

void QuitSignals::endThroughQuit() {
    endAtOnceStatus = -1;
}

bool QuitSignals::joinsRunningQuit(int first, int second, long long firstAtNs, long long secondAtNs) {
    if (second == first) return false;
    // A first signal not yet noted came a moment ago, on another thread.
    if (firstAtNs == 0) return true;
    return secondAtNs - firstAtNs < std::chrono::nanoseconds(kJoinInterval).count();
}

void QuitSignals::readSignal() {
    char bytes[16];
    while (::read(pipeRead, bytes, sizeof bytes) > 0) {
    }
    // The handler noted the time before it wrote into the pipe. CLOCK_MONOTONIC is the steady
    // clock's own.
    if (const long long at = firstSignalAt.load(); at > 0) {
        deadline_->asked(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at)));
    }
    if (quit_) quit_();
}

}  // namespace tandro
