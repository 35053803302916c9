#pragma once

#include <QObject>

#include <array>
#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace tandro {

class QuitDeadline;

// Makes SIGTERM, SIGINT and SIGHUP (a service manager, the desktop ending the session, a user's
// `kill`, Ctrl+C in a terminal) quit the application the way Ctrl+Q does: the signal handler only
// writes a byte into a pipe, and the event loop reads it and calls `quit`, so the whole quit path
// runs (a running recording is saved, a paste in flight finishes, the clipboard goes to the
// clipboard manager), and the quit's deadline runs from the signal's own time, however late the
// event loop reads it. A second request while that quit is under way, the same signal again (a
// user's second Ctrl+C or `kill`), ends the process at once. A different signal that comes with
// the first (a session manager ending the desktop session sends SIGTERM and, right after it,
// SIGHUP) joins the running quit; one that comes later is a second request too. After a quit
// asked for by a signal, the handlers stay for the rest of the process's teardown. A signal the
// process was started with ignored (nohup) stays ignored. One per process; main thread.
class QuitSignals : public QObject {
public:
    // `deadline` (the application's when null) is told when the first signal came.
    explicit QuitSignals(std::function<void()> quit, QObject* parent = nullptr, QuitDeadline* deadline = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Whether the handlers are installed (the pipe could be made).
    bool installed() const { return notifier_ != nullptr; }

    // While start-up has nothing to save and may wait where no event loop runs (for a running
    // instance that does not answer, or on the box that says so), a quit signal ends the process
    // at once with `status` (0 or more), from the handler itself. From endThroughQuit on, a quit
    // signal asks for the quit as described above.
    static void endAtOnceWith(int status);
    static void endThroughQuit();

    // How soon after the first signal a different one counts as sent with it.
    static constexpr std::chrono::milliseconds kJoinInterval{1000};
    // Whether signal `second`, arriving at `secondAtNs` while the quit asked for by `first`
    // (noted at `firstAtNs`, 0 while not yet noted) runs, joins that quit instead of ending the
    // process. Times on the monotonic clock, in nanoseconds. Async-signal-safe.
    static bool joinsRunningQuit(int first, int second, long long firstAtNs, long long secondAtNs);

private:
    void readSignal();

    std::function<void()> quit_;
    QuitDeadline* deadline_;
    std::unique_ptr<QSocketNotifier> notifier_;
    // Which of SIGTERM, SIGINT and SIGHUP (in that order) got the handler.
    std::array<bool, 3> handled_{};
};

}  // namespace tandro
