#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

namespace tandro {

// The one moment a quit is to be over by: a fixed bound after the quit was asked for (a quit
// signal's own time, Ctrl+Q or the menu's Quit, the session manager's request), however long the
// event loop takes on a busy machine to come to the quit's handlers. Everything the quit waits for
// (dictations still being recognised, the reads of pastes, the sound still in the sound system,
// the background work) waits until then at most. Installed as the application's event filter, it
// notes the application's quit event as the request when nothing was noted before (a session
// manager's request comes that way). Main thread.
class QuitDeadline : public QObject {
public:
    using Clock = std::chrono::steady_clock;

    // `now` answers the current time (the steady clock when empty).
    explicit QuitDeadline(std::chrono::milliseconds bound, std::function<Clock::time_point()> now = {});

    // The application's: QuitTeardown::kBound on the steady clock. Lives as long as the process.
    static QuitDeadline& shared();

    // Notes that the quit was asked for at `at`; the first request counts.
    void asked(Clock::time_point at);
    // Notes that the quit is asked for now.
    void askedNow() { asked(now_()); }
    // The bound after the first request, or, when none was noted, after this first call: the
    // same on every call.
    Clock::time_point deadline();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::chrono::milliseconds bound_;
    std::function<Clock::time_point()> now_;
    std::optional<Clock::time_point> askedAt_;
};

}  // namespace tandro
