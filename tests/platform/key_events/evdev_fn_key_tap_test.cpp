/*
 * Checks how raw evdev records become fn and other-key reports, first through the static decode
 * and then through an installed tap. The tap asks a callback for its file descriptors, and the
 * tests answer with the read end of a pipe and write records into the other end. Reports arrive
 * only while the Qt event loop runs, so the tests write first and then process events until the
 * expected result shows. The later tests cover records cut in two, a device that goes away,
 * removal from inside a handler and a change of trigger key.
 */
#include "platform/key_events/evdev_fn_key_tap.h"

#include "tests/support/qt_test_app.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tandro {
namespace {

// The time fields stay zero, as the braces clear the whole record.
input_event record(unsigned short type, unsigned short code, int value) {
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

struct DecodeCase {
    input_event event;
    EvdevFnKeyTap::Report expected;
};

TEST(EvdevFnKeyTapTest, DecodesKeyRecords) {
    using R = EvdevFnKeyTap::Report;
    // The trigger's auto-repeat still reads as down, while a repeat of Escape or another key gives
    // nothing. The EV_MSC record carries KEY_FN as its value, so a decoder that skipped the type
    // or mixed up the fields would show here.
    const std::vector<DecodeCase> cases = {
        {record(EV_KEY, KEY_FN, 1), R::fnDown},
        {record(EV_KEY, KEY_FN, 2), R::fnDown},  // auto-repeat: still down
        {record(EV_KEY, KEY_FN, 0), R::fnUp},
        {record(EV_KEY, KEY_LEFT, 1), R::otherKeyDown},
        {record(EV_KEY, KEY_ESC, 1), R::escapeDown},
        {record(EV_KEY, KEY_ESC, 2), R::none},
        {record(EV_KEY, KEY_LEFT, 2), R::none},
        {record(EV_KEY, KEY_LEFT, 0), R::none},
        {record(EV_SYN, SYN_REPORT, 0), R::none},
        {record(EV_MSC, MSC_SCAN, KEY_FN), R::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EvdevFnKeyTap::decode(c.event), c.expected)
            << "type " << c.event.type << " code " << c.event.code << " value " << c.event.value;
    }
    // With Right Ctrl as the trigger, fn is just another key and Left Ctrl is not the trigger.
    const std::vector<DecodeCase> rightControl = {
        {record(EV_KEY, KEY_RIGHTCTRL, 1), R::fnDown},
        {record(EV_KEY, KEY_RIGHTCTRL, 0), R::fnUp},
        {record(EV_KEY, KEY_LEFTCTRL, 1), R::otherKeyDown},
        {record(EV_KEY, KEY_FN, 1), R::otherKeyDown},
    };
    for (const auto& c : rightControl) {
        EXPECT_EQ(EvdevFnKeyTap::decode(c.event, KEY_RIGHTCTRL), c.expected) << "code " << c.event.code;
    }
}

// The tap reading a pipe into which the test writes raw records, as the kernel
// writes them into an input device.
class EvdevFnKeyTapPipe : public ::testing::Test {
protected:
    EvdevFnKeyTapPipe() {
        // The application object has to exist before the tap is installed, since reading relies on
        // its event loop.
        test::qtApp();
        EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        handlers.fnChanged = [this](bool down) { reports.push_back(down ? "fn down" : "fn up"); };
        handlers.otherKeyPressed = [this] { reports.push_back("other"); };
    }
    ~EvdevFnKeyTapPipe() override {
        // Only the write end is closed here, because the read end was handed to the tap.
        if (fds[1] >= 0) ::close(fds[1]);
    }

    // With bytes given, only that many leading bytes are written, which can cut a record short. A
    // failed assertion ends this helper but not the test that called it.
    void write(const std::vector<input_event>& events, std::size_t bytes = std::string::npos) {
        std::string raw(reinterpret_cast<const char*>(events.data()), events.size() * sizeof(input_event));
        if (bytes != std::string::npos) raw.resize(bytes);
        ASSERT_EQ(::write(fds[1], raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
    }

    void closeWriter() {
        ::close(fds[1]);
        // Marks the end as closed, so that the destructor does not close the same number again.
        fds[1] = -1;
    }

    int fds[2] = {-1, -1};
    FnKeyHandlers handlers;
    std::vector<std::string> reports;
    // The callback reads fds[0] when it is called, not when the tap is built, since the pipe is
    // only opened later in the constructor body. Being declared last, the tap is also destroyed
    // before the reports its handlers write to.
    EvdevFnKeyTap tap{[this](int) { return std::vector<int>{fds[0]}; }};
};

TEST_F(EvdevFnKeyTapPipe, ReportsFnChangesAndOtherKeysFromRawRecords) {
    ASSERT_TRUE(tap.install(handlers));
    EXPECT_TRUE(tap.isActive());
    const std::vector<input_event> events = {
        record(EV_MSC, MSC_SCAN, 0x1d0), record(EV_KEY, KEY_FN, 1),   record(EV_SYN, SYN_REPORT, 0),
        record(EV_KEY, KEY_LEFT, 1),     record(EV_KEY, KEY_LEFT, 0), record(EV_KEY, KEY_FN, 0),
    };
    // The last record arrives in two pieces.
    const std::size_t split = events.size() * sizeof(input_event) - 5;
    // Where input_event takes 24 bytes, this writes 139 of 144: five whole records and 19 bytes of
    // the sixth. Only fn down and the press of Left produce reports, hence the wait for two.
    write(events, split);
    ASSERT_TRUE(test::processEventsUntil([&] { return reports.size() == 2; }));
    const auto* tail = reinterpret_cast<const char*>(events.data()) + split;
    ASSERT_EQ(::write(fds[1], tail, 5), 5);
    // The third report can only come if the tap kept the 19 bytes and joined them with these 5.
    ASSERT_TRUE(test::processEventsUntil([&] { return reports.size() == 3; }));
    EXPECT_EQ(reports, (std::vector<std::string>{"fn down", "other", "fn up"}));
}

TEST_F(EvdevFnKeyTapPipe, ATapWhoseDeviceWentAwayReportsItselfInactive) {
    ASSERT_TRUE(tap.install(handlers));
    // With the last write end closed, the reader meets end of file, which stands for an unplugged
    // device.
    closeWriter();
    ASSERT_TRUE(test::processEventsUntil([&] { return !tap.isActive(); }));
}

TEST_F(EvdevFnKeyTapPipe, AHandlerMayRemoveTheTapWhileItsDeviceIsRead) {
    // Replaced before install, which is given the handlers.
    handlers.fnChanged = [this](bool) {
        reports.push_back("fn");
        tap.remove();
    };
    ASSERT_TRUE(tap.install(handlers));
    // Both records go in with one write, so the release may already be read when the handler
    // removes the tap; it must still not be reported.
    write({record(EV_KEY, KEY_FN, 1), record(EV_KEY, KEY_FN, 0)});
    ASSERT_TRUE(test::processEventsUntil([&] { return !reports.empty(); }));
    // One more round of events gives a wrongly kept release the chance to show up.
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, std::vector<std::string>{"fn"});
    EXPECT_FALSE(tap.isActive());
}

// A new trigger key reopens the devices for that key at once, and its records are the trigger's.
TEST(EvdevFnKeyTapTest, ANewTriggerKeyReopensTheDevicesForIt) {
    test::qtApp();
    std::vector<int> asked;
    int writer = -1;
    EvdevFnKeyTap tap([&](int keyCode) {
        asked.push_back(keyCode);
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        // Each opening makes a new pipe and drops the old write end, so the records below reach
        // the pipe opened last.
        if (writer >= 0) ::close(writer);
        writer = fds[1];
        return std::vector<int>{fds[0]};
    });
    std::vector<std::string> reports;
    FnKeyHandlers handlers;
    handlers.fnChanged = [&](bool down) { reports.push_back(down ? "trigger down" : "trigger up"); };
    handlers.otherKeyPressed = [&] { reports.push_back("other"); };
    ASSERT_TRUE(tap.install(handlers));
    tap.setTriggerKey(TriggerKey::rightControl);
    // The first entry comes from install, the second from setTriggerKey, with no event processing
    // in between.
    EXPECT_EQ(asked, (std::vector<int>{KEY_FN, KEY_RIGHTCTRL}));
    ASSERT_TRUE(tap.isActive());
    const std::vector<input_event> events = {record(EV_KEY, KEY_RIGHTCTRL, 1), record(EV_KEY, KEY_C, 1),
                                             record(EV_KEY, KEY_RIGHTCTRL, 0)};
    ASSERT_EQ(::write(writer, events.data(), events.size() * sizeof(input_event)),
              static_cast<ssize_t>(events.size() * sizeof(input_event)));
    ASSERT_TRUE(test::processEventsUntil([&] { return reports.size() == 3; }));
    EXPECT_EQ(reports, (std::vector<std::string>{"trigger down", "other", "trigger up"}));
    tap.setTriggerKey(TriggerKey::rightControl);  // the same key: nothing reopened
    EXPECT_EQ(asked.size(), 2u);
    ::close(writer);
}

TEST(EvdevFnKeyTapTest, WithoutReadableDevicesItDoesNotInstall) {
    test::qtApp();
    EvdevFnKeyTap tap([](int) { return std::vector<int>{}; });
    // Empty handlers are enough here, as there is no device a report could come from.
    EXPECT_FALSE(tap.install({}));
    EXPECT_FALSE(tap.isActive());
}

}  // namespace
}  // namespace tandro
