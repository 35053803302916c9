#include "dictation/global_hotkey_monitor.h"

#include "platform/key_events/evdev_fn_key_tap.h"
#include "tests/dictation/fake_fn_key_source.h"
#include "tests/dictation/manual_main_scheduler.h"
#include "tests/support/qt_test_app.h"

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tandro {
namespace {

using namespace std::chrono_literals;

enum class Key { fnDown, fnUp, other };

struct Step {
    int atMs;
    Key key;
};

struct GestureCase {
    const char* name;
    std::vector<Step> steps;
    // Each reported gesture with the time it was reported.
    std::vector<std::string> expected;
};

class HotkeyMonitorTable : public ::testing::TestWithParam<GestureCase> {};

TEST_P(HotkeyMonitorTable, ReportsTheGesturesOfAKeySequence) {
    const GestureCase& param = GetParam();
    test::ManualMainScheduler scheduler;
    GlobalHotkeyMonitor monitor({}, scheduler);
    std::vector<std::string> reported;
    const auto start = scheduler.now();
    auto elapsed = [&] {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(scheduler.now() - start).count());
    };
    auto record = [&](const char* name) {
        return [&, name] { reported.push_back(std::string(name) + "@" + std::to_string(elapsed())); };
    };
    monitor.onDoubleTap = record("doubleTap");
    monitor.onHoldStart = record("holdStart");
    monitor.onHoldEnd = record("holdEnd");

    auto advanceTo = [&](int ms) { scheduler.advance(std::chrono::milliseconds(ms - elapsed())); };
    for (const Step& step : param.steps) {
        advanceTo(step.atMs);
        switch (step.key) {
        case Key::fnDown: monitor.handleFnChange(true); break;
        case Key::fnUp: monitor.handleFnChange(false); break;
        case Key::other: monitor.handleOtherKeyPress(); break;
        }
    }
    advanceTo(param.steps.back().atMs + 2000);
    EXPECT_EQ(reported, param.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Gestures, HotkeyMonitorTable,
    ::testing::Values(
        GestureCase{"TwoQuickPresses0_4sApartAreADoubleTap",
                    {{0, Key::fnDown}, {100, Key::fnUp}, {400, Key::fnDown}, {500, Key::fnUp}},
                    {"doubleTap@400"}},
        GestureCase{"PressesExactlyTheWindowApartAreNoDoubleTap",
                    {{0, Key::fnDown}, {100, Key::fnUp}, {500, Key::fnDown}, {600, Key::fnUp}},
                    {}},
        GestureCase{"A0_6sGapReportsNothingAndAThirdQuickPressCompletesTheDoubleTap",
                    {{0, Key::fnDown}, {100, Key::fnUp}, {600, Key::fnDown}, {700, Key::fnUp},
                     {1000, Key::fnDown}, {1100, Key::fnUp}},
                    {"doubleTap@1000"}},
        GestureCase{"AHoldStartsAfterTheThresholdAndEndsOnRelease",
                    {{0, Key::fnDown}, {1000, Key::fnUp}, {1200, Key::fnDown}, {1250, Key::fnUp}},
                    {"holdStart@500", "holdEnd@1000"}},
        GestureCase{"PressReleaseThenHoldIsADoubleTapAndNoHold",
                    {{0, Key::fnDown}, {300, Key::fnUp}, {400, Key::fnDown}, {1400, Key::fnUp}},
                    {"doubleTap@400"}},
        GestureCase{"DuplicateReportsOfOnePressCountOnce",
                    {{0, Key::fnDown}, {5, Key::fnDown}, {100, Key::fnUp}, {105, Key::fnUp}, {400, Key::fnDown},
                     {402, Key::fnDown}, {450, Key::fnUp}, {460, Key::fnUp}},
                    {"doubleTap@400"}},
        GestureCase{"DuplicateReportsOfAHoldStartAndEndItOnce",
                    {{0, Key::fnDown}, {1, Key::fnDown}, {800, Key::fnUp}, {801, Key::fnUp}},
                    {"holdStart@500", "holdEnd@800"}},
        GestureCase{"FnHeldAsAModifierOfAnArrowIsNoHold",
                    {{0, Key::fnDown}, {100, Key::other}, {800, Key::fnUp}},
                    {}},
        GestureCase{"TwoQuickFnCombinationsAreNoDoubleTap",
                    {{0, Key::fnDown}, {50, Key::other}, {100, Key::fnUp}, {300, Key::fnDown}, {350, Key::other},
                     {400, Key::fnUp}},
                    {}},
        GestureCase{"AKeyPressedWithFnUpChangesNothing",
                    {{0, Key::fnDown}, {100, Key::fnUp}, {200, Key::other}, {400, Key::fnDown}, {450, Key::fnUp}},
                    {"doubleTap@400"}},
        GestureCase{"AKeyDuringAnEstablishedHoldDoesNotEndIt",
                    {{0, Key::fnDown}, {700, Key::other}, {900, Key::fnUp}},
                    {"holdStart@500", "holdEnd@900"}}),
    [](const ::testing::TestParamInfo<GestureCase>& info) { return std::string(info.param.name); });

// The gestures a monitor reports, each as "name@ms", the milliseconds on
// `scheduler` since the log was made.
struct TimedGestureLog {
    explicit TimedGestureLog(test::ManualMainScheduler& clock) : scheduler(clock), start(clock.now()) {}

    std::function<void()> recorder(const char* name) {
        return [this, name] {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(scheduler.now() - start).count();
            entries.push_back(std::string(name) + "@" + std::to_string(ms));
        };
    }

    test::ManualMainScheduler& scheduler;
    decltype(scheduler.now()) start;
    std::vector<std::string> entries;
};

class HotkeyMonitorSources : public ::testing::Test {
protected:
    GlobalHotkeyMonitor makeMonitor() {
        return GlobalHotkeyMonitor(test::fakeSources(tap, global, local), scheduler);
    }

    test::ManualMainScheduler scheduler;
    test::FakeFnKeySource::Record tap;
    test::FakeFnKeySource::Record global;
    test::FakeFnKeySource::Record local;
};

TEST_F(HotkeyMonitorSources, InstallingTwiceKeepsAWorkingTapAndAddsNoSecondMonitor) {
    auto monitor = makeMonitor();
    for (int i = 0; i < 2; ++i) {
        monitor.installEventTap();
        monitor.installGlobalMonitor();
        monitor.installLocalMonitor();
    }
    EXPECT_EQ(tap.installs, 1);
    EXPECT_EQ(global.installs, 1);
    EXPECT_EQ(local.installs, 1);
    EXPECT_TRUE(monitor.cgTapActive());
    EXPECT_TRUE(monitor.nsGlobalActive());
}

TEST_F(HotkeyMonitorSources, AStoppedTapIsReportedInactiveAndMadeAnewOnTheNextInstall) {
    auto monitor = makeMonitor();
    monitor.installEventTap();
    tap.active = false;  // the input went away
    EXPECT_FALSE(monitor.cgTapActive());
    monitor.installEventTap();
    EXPECT_EQ(tap.installs, 2);
    EXPECT_EQ(tap.removals, 2);  // the stopped tap is removed before the new one is made
    EXPECT_TRUE(monitor.cgTapActive());
}

TEST_F(HotkeyMonitorSources, WithoutReadableDevicesThereIsNoTapButTheMonitorsStillReport) {
    tap.installWorks = false;
    global.installWorks = false;
    auto monitor = makeMonitor();
    int doubleTaps = 0;
    monitor.onDoubleTap = [&] { ++doubleTaps; };
    monitor.installEventTap();
    monitor.installGlobalMonitor();
    monitor.installLocalMonitor();
    EXPECT_FALSE(monitor.cgTapActive());
    EXPECT_FALSE(monitor.nsGlobalActive());
    // A failed global monitor is tried again on the next install.
    global.installWorks = true;
    monitor.installGlobalMonitor();
    EXPECT_EQ(global.installs, 2);
    EXPECT_TRUE(monitor.nsGlobalActive());

    // The same change seen by two sources is acted on once.
    global.handlers.fnChanged(true);
    local.handlers.fnChanged(true);
    global.handlers.fnChanged(false);
    local.handlers.fnChanged(false);
    scheduler.advance(std::chrono::milliseconds(200));
    local.handlers.fnChanged(true);
    global.handlers.fnChanged(true);
    EXPECT_EQ(doubleTaps, 1);
}

// A release that no source reported is found out by asking the sources for the key's state every
// 0.75 s while it is down: a hold ends, and the next press counts as a press again.
TEST_F(HotkeyMonitorSources, AReleaseNoSourceReportedIsFoundOutByTheKeyStateCheck) {
    auto monitor = makeMonitor();
    TimedGestureLog log(scheduler);
    std::vector<std::string>& reported = log.entries;
    monitor.onDoubleTap = log.recorder("doubleTap");
    monitor.onHoldStart = log.recorder("holdStart");
    monitor.onHoldEnd = log.recorder("holdEnd");
    monitor.installEventTap();
    monitor.installGlobalMonitor();
    monitor.installLocalMonitor();

    // Held for 1.2 s; its release is lost. The check at 0.75 s finds it down, the one at 1.5 s up.
    global.keyDown = true;
    tap.keyDown = false;  // a source that does not see the key at all never outvotes one that does
    global.handlers.fnChanged(true);
    scheduler.advance(1200ms);
    global.keyDown = false;
    scheduler.advance(299ms);
    EXPECT_EQ(reported, (std::vector<std::string>{"holdStart@500"}));
    EXPECT_TRUE(monitor.fnIsDown());
    scheduler.advance(1ms);
    EXPECT_EQ(reported, (std::vector<std::string>{"holdStart@500", "holdEnd@1500"}));
    EXPECT_FALSE(monitor.fnIsDown());
    // The late release changes nothing; the next press and hold are gestures again.
    global.handlers.fnChanged(false);
    scheduler.advance(500ms);
    global.keyDown = true;
    global.handlers.fnChanged(true);
    scheduler.advance(600ms);
    global.keyDown = false;
    global.handlers.fnChanged(false);
    EXPECT_EQ(reported, (std::vector<std::string>{"holdStart@500", "holdEnd@1500", "holdStart@2500", "holdEnd@2600"}));

    // The second press of a double tap whose release is lost: found out the same way, so a later
    // press is not mistaken for a repeat of it.
    reported.clear();
    scheduler.advance(2s);
    global.keyDown = true;
    global.handlers.fnChanged(true);
    global.handlers.fnChanged(false);
    scheduler.advance(100ms);
    global.handlers.fnChanged(true);
    EXPECT_EQ(reported.size(), 1u);
    global.keyDown = false;
    scheduler.advance(750ms);
    EXPECT_FALSE(monitor.fnIsDown());
    scheduler.advance(2s);
    global.handlers.fnChanged(true);
    EXPECT_TRUE(monitor.fnIsDown());
    global.handlers.fnChanged(false);

    // Sources that cannot tell are not asked again and never end a press by themselves.
    global.keyDown.reset();
    tap.keyDown.reset();
    const int queries = global.keyStateQueries;
    scheduler.advance(2s);
    global.handlers.fnChanged(true);
    scheduler.advance(5s);
    EXPECT_TRUE(monitor.fnIsDown());
    EXPECT_TRUE(monitor.inHoldMode());
    EXPECT_EQ(global.keyStateQueries, queries + 1);
    EXPECT_EQ(scheduler.pending(), 0u);
}

// Only the source that reported the press is asked whether the key is still down, and about the
// key it reported: the keyboard device about its key code, the X monitor about the keycode it saw.
// The other source answers "up" about a key of its own choosing (for fn the X lookup finds
// XF86WakeUp, which nobody holds; for Right Alt as AltGr the first keycode of ISO_Level3_Shift)
// and must not cut the hold. A release that is never reported is still found out.
TEST(HotkeyMonitorReleaseCheck, AHoldLastsWhileThePressingSourceSeesItsKeyDown) {
    test::qtApp();
    struct Case {
        const char* name;
        bool pressOnDevice;  // else through the desktop-wide monitor
    };
    for (const Case& c : {Case{"fn seen through the keyboard device", true},
                          Case{"a key seen through the X events", false}}) {
        SCOPED_TRACE(c.name);
        int fds[2] = {-1, -1};
        ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        // The device's key state as the kernel would report it, and what it was asked.
        bool deviceKeyDown = false;
        std::vector<std::pair<int, int>> deviceQueries;
        const int deviceFd = fds[0];
        GlobalHotkeyMonitor::Sources sources;
        sources.eventTap = std::make_unique<EvdevFnKeyTap>(
            [deviceFd](int) { return std::vector<int>{deviceFd}; },
            [&](int fd, int code) -> std::optional<bool> {
                deviceQueries.emplace_back(fd, code);
                return deviceKeyDown;
            });
        test::FakeFnKeySource::Record global;
        sources.globalMonitor = std::make_unique<test::FakeFnKeySource>(global);
        test::ManualMainScheduler scheduler;
        GlobalHotkeyMonitor monitor(std::move(sources), scheduler);
        TimedGestureLog log(scheduler);
        std::vector<std::string>& reported = log.entries;
        monitor.onHoldStart = log.recorder("holdStart");
        monitor.onHoldEnd = log.recorder("holdEnd");
        monitor.setTriggerKey(TriggerKey::fn);
        monitor.installEventTap();
        monitor.installGlobalMonitor();
        ASSERT_TRUE(monitor.cgTapActive());

        auto press = [&](bool down) {
            if (c.pressOnDevice) {
                input_event event{};
                event.type = EV_KEY;
                event.code = KEY_FN;
                event.value = down ? 1 : 0;
                ASSERT_EQ(::write(fds[1], &event, sizeof event), static_cast<ssize_t>(sizeof event));
                ASSERT_TRUE(test::processEventsUntil([&] { return monitor.fnIsDown() == down; }));
            } else {
                global.handlers.fnChanged(down);
            }
        };
        // The pressing source sees its key down; the other one answers "up" about its own.
        auto pressingSourceSees = [&](bool down) {
            if (c.pressOnDevice) {
                deviceKeyDown = down;
                global.keyDown = false;
            } else {
                global.keyDown = down;
                deviceKeyDown = false;
            }
        };

        pressingSourceSees(true);
        press(true);
        scheduler.advance(2500ms);  // checks at 0.75, 1.5 and 2.25 s
        EXPECT_TRUE(monitor.fnIsDown());
        EXPECT_EQ(reported, (std::vector<std::string>{"holdStart@500"}));
        pressingSourceSees(false);
        press(false);
        EXPECT_EQ(reported, (std::vector<std::string>{"holdStart@500", "holdEnd@2500"}));

        // A release that no source reports ends the hold at the next check.
        scheduler.advance(1s);
        pressingSourceSees(true);
        press(true);
        scheduler.advance(1s);
        pressingSourceSees(false);
        scheduler.advance(500ms);
        EXPECT_EQ(reported, (std::vector<std::string>{"holdStart@500", "holdEnd@2500", "holdStart@4000",
                                                      "holdEnd@5000"}));
        EXPECT_FALSE(monitor.fnIsDown());

        // The device was asked only about the key it reported, and only when it reported the press.
        if (c.pressOnDevice) {
            EXPECT_FALSE(deviceQueries.empty());
            for (const auto& [fd, code] : deviceQueries) {
                EXPECT_EQ(fd, deviceFd);
                EXPECT_EQ(code, KEY_FN);
            }
        } else {
            EXPECT_TRUE(deviceQueries.empty());
        }
        ::close(fds[1]);
    }
}

}  // namespace
}  // namespace tandro
