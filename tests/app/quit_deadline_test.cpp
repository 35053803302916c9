// The quit's one deadline runs from the moment the quit was asked for, not from when a busy
// machine's event loop comes to the quit's handlers; the clock is the test's.
#include "app/quit_deadline.h"
#include "app/quit_signals.h"
#include "app/quit_teardown.h"
#include "tests/support/qt_test_app.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace tandro {
namespace {

using namespace std::chrono_literals;
using Clock = QuitDeadline::Clock;

// How long a loaded machine held the event loop up between a quit's request and its handler.
constexpr auto kHeldUp = 1700ms;

// A clock that moves only when the test moves it.
struct TestClock {
    Clock::time_point now = Clock::time_point(1000s);
    std::function<Clock::time_point()> reader() {
        return [this] { return now; };
    }
};

// Each way a quit is asked for, the event loop held up before the quit's handlers take the
// deadline: the deadline is the request's time plus the bound, whenever it is read and however
// often. A quit that came with no request noted runs from its handler's first look.
TEST(QuitDeadlineTest, TheBoundRunsFromTheQuitsRequest) {
    struct Case {
        const char* name;
        std::function<void(QuitDeadline&, TestClock&)> ask;  // at clock time 1000 s
        Clock::time_point expected;
    };
    const Clock::time_point asked = Clock::time_point(1000s);
    const Case cases[] = {
        {"a signal, noted by its handler", [](QuitDeadline& d, TestClock& c) { d.asked(c.now); },
         asked + QuitTeardown::kBound},
        {"Ctrl+Q", [](QuitDeadline& d, TestClock&) { d.askedNow(); }, asked + QuitTeardown::kBound},
        {"the session manager's request (the application's quit event)",
         [](QuitDeadline& d, TestClock&) {
             QEvent quit(QEvent::Quit);
             EXPECT_FALSE(d.eventFilter(nullptr, &quit)) << "the quit event was swallowed";
         },
         asked + QuitTeardown::kBound},
        {"a signal, then Ctrl+Q and the quit event later",
         [](QuitDeadline& d, TestClock& c) {
             d.asked(c.now);
             c.now += 500ms;
             d.askedNow();
             QEvent quit(QEvent::Quit);
             d.eventFilter(nullptr, &quit);
         },
         asked + QuitTeardown::kBound},
        {"no request noted", [](QuitDeadline&, TestClock&) {}, asked + kHeldUp + QuitTeardown::kBound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClock clock;
        QuitDeadline deadline(QuitTeardown::kBound, clock.reader());
        c.ask(deadline, clock);
        clock.now = asked + kHeldUp;
        EXPECT_EQ(deadline.deadline(), c.expected);
        // Read again later in the quit, and after another request: the same deadline.
        clock.now += 2s;
        deadline.askedNow();
        EXPECT_EQ(deadline.deadline(), c.expected);
    }
}

// SIGTERM's own time is the quit's: the event loop reads the signal late (the clock has moved on by
// then), and the quit handler's deadline is still the signal's time plus the bound.
TEST(QuitDeadlineTest, ASignalsDeadlineRunsFromTheSignalNotFromTheEventLoop) {
    test::qtApp();
    struct sigaction current {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &current), 0);
    if (current.sa_handler == SIG_IGN) GTEST_SKIP() << "SIGTERM is ignored in this process";

    TestClock clock;
    QuitDeadline deadline(QuitTeardown::kBound, clock.reader());
    std::optional<Clock::time_point> handlersDeadline;
    QuitSignals quitSignals([&] { handlersDeadline = deadline.deadline(); }, nullptr, &deadline);
    ASSERT_TRUE(quitSignals.installed());

    const Clock::time_point before = Clock::now();
    ASSERT_EQ(std::raise(SIGTERM), 0);
    const Clock::time_point after = Clock::now();
    // The loop comes to the signal 1.7 s after it came.
    clock.now = after + kHeldUp;
    ASSERT_TRUE(test::processEventsUntil([&] { return handlersDeadline.has_value(); }));
    EXPECT_GE(*handlersDeadline, before + QuitTeardown::kBound);
    EXPECT_LE(*handlersDeadline, after + QuitTeardown::kBound)
        << "the deadline ran from the event loop's reading, "
        << std::chrono::duration<double>(*handlersDeadline - after - QuitTeardown::kBound).count()
        << " s after the signal";
}

}  // namespace
}  // namespace tandro
