#pragma once

#include <QObject>

#include <array>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace tandro {

// Makes SIGTERM, SIGINT and SIGHUP (a service manager, the desktop ending the session, a user's
// `kill`, Ctrl+C in a terminal) quit the application the way Ctrl+Q does: the signal handler only
// writes a byte into a pipe, and the event loop reads it and calls `quit`, so the whole quit path
// runs (a running recording is saved, a paste in flight finishes, the clipboard goes to the
// clipboard manager). A second signal, while that quit is under way, ends the process at once.
// A signal the process was started with ignored (nohup) stays ignored. One per process; main
// thread.
class QuitSignals : public QObject {
public:
    explicit QuitSignals(std::function<void()> quit, QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Whether the handlers are installed (the pipe could be made).
    bool installed() const { return notifier_ != nullptr; }

private:
    void readSignal();

    std::function<void()> quit_;
    std::unique_ptr<QSocketNotifier> notifier_;
    // Which of SIGTERM, SIGINT and SIGHUP (in that order) got the handler.
    std::array<bool, 3> handled_{};
};

}  // namespace tandro
