/*
 * Keeps the time of the first quit request and adds the bound to it, so later requests cannot move
 * the deadline.
 */
#include "app/quit_deadline.h"

#include "app/quit_teardown.h"

#include <QEvent>

namespace tandro {

QuitDeadline::QuitDeadline(std::chrono::milliseconds bound, std::function<Clock::time_point()> now)
    : bound_(bound), now_(now ? std::move(now) : std::function<Clock::time_point()>(Clock::now)) {}

QuitDeadline& QuitDeadline::shared() {
    // Never deleted, so it stays usable even while other static objects are destroyed.
    static auto* deadline = new QuitDeadline(QuitTeardown::kBound);
    return *deadline;
}

void QuitDeadline::asked(Clock::time_point at) {
    if (!askedAt_) askedAt_ = at;
}

QuitDeadline::Clock::time_point QuitDeadline::deadline() {
    // Does nothing after an earlier request, and otherwise fills askedAt_ before it is read.
    askedNow();
    return *askedAt_ + bound_;
}

bool QuitDeadline::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit) askedNow();
    return QObject::eventFilter(watched, event);
}

}  // namespace tandro
