// The user's keys while Tandro pastes into another window, on a real X server (Xvfb): the user is
// in window B and types on, from a keyboard of their own, while a dictation is pasted into window
// A. Each key takes effect once: B gets the letters as the user typed them, locks and layouts end
// as the user left them, and no key is lost, held long, or left down.
#include "core/file_storage_service.h"
#include "dictation/dictation_history_service.h"
#include "dictation/dictation_notifications.h"
#include "dictation/qt_main_scheduler.h"
#include "dictation/text_inserter.h"
#include "platform/defaults/user_defaults.h"
#include "platform/input_synthesis/x11_input_synthesis.h"
#include "platform/input_synthesis/xcb_clipboard_reads.h"
#include "tests/dictation/desktop/desktop_x11.h"
#include "tests/dictation/desktop/event_loop_wait.h"
#include "tests/dictation/desktop/keyboard_locks.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"
#include "tests/support/xvfb_server.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tandro {
namespace {

using test::waitUntil;

using test::kUserKeyboards;
using test::UserKeyboard;

// The key presses a window got, as the keysyms they stand for, of the given keys only.
std::vector<std::string> typedKeysyms(const std::string& display, const test::ScriptedPasteTarget& window,
                                      const std::vector<int>& keys) {
    std::vector<std::string> typed;
    for (const auto& event : window.keyEvents()) {
        if (!event.press || std::find(keys.begin(), keys.end(), event.keycode) == keys.end()) continue;
        typed.push_back(test::KeyboardLocks::keysymOf(display, event.keycode, event.state));
    }
    return typed;
}

int pressesOf(const test::ScriptedPasteTarget& window, int keycode) {
    const auto events = window.keyEvents();
    return static_cast<int>(std::count_if(events.begin(), events.end(), [keycode](const auto& event) {
        return event.press && event.keycode == keycode;
    }));
}

class KeyHoldOnXvfb : public ::testing::Test {
protected:
    // A missing Xvfb skips; an installed one that does not come up fails every test with its reason.
    static void SetUpTestSuite() {
        test::XvfbServer::Options options;
        options.screen = "800x600x24";
        xvfb_ = new test::XvfbServer(options);
        if (xvfb_->missing()) {
            skipReason_ = "Xvfb is not installed (package xvfb)";
            return;
        }
        if (!xvfb_->up()) {
            failure_ = xvfb_->failure();
            return;
        }
        display_ = xvfb_->display();
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "tandro-key-hold-tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }

    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }

    void SetUp() override {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
        ASSERT_TRUE(failure_.empty()) << "the X server did not start: " << failure_;
        QApplication::clipboard()->setText(QStringLiteral("user text"));
        ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    }

    // Loads a keyboard layout as the desktop's layout switch does; answers why not.
    static std::string loadLayout(const std::string& layout, const std::string& options = {}) {
        if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xkbcomp")).isEmpty()) {
            return "setxkbmap and xkbcomp are not installed (package x11-xkb-utils)";
        }
        const std::string option = options.empty() ? std::string() : " -option " + options;
        QProcess load;
        load.start(QStringLiteral("sh"),
                   {QStringLiteral("-c"),
                    QString::fromStdString("setxkbmap -display " + display_ + " -layout " + layout + " -option ''" +
                                           option + " -print | xkbcomp -w 0 - " + display_)});
        if (!load.waitForFinished(test::scaledWaitMs(20000)) || load.exitCode() != 0) {
            return "the layout did not load: " + load.readAllStandardError().toStdString();
        }
        return {};
    }

    // Windows A and B with a window manager that activates only when the test grants it; B is
    // active.
    struct Windows {
        test::ScriptedPasteTarget a{display_, {"UTF8_STRING"}};
        test::ScriptedPasteTarget b{display_, {"UTF8_STRING"}};
        test::ActivatingWindowManager manager{display_};
    };
    std::unique_ptr<Windows> windows(X11InputSynthesis& input) {
        auto made = std::make_unique<Windows>();
        EXPECT_TRUE(waitUntil([&] { return made->a.window() != 0 && made->b.window() != 0 && made->manager.ready(); }));
        EXPECT_TRUE(made->manager.activateNow(made->b.window()));
        EXPECT_TRUE(waitUntil([&] { return input.activeWindow() == made->b.window(); }));
        return made;
    }

    static test::XvfbServer* xvfb_;
    static QApplication* app_;
    static std::string display_;
    static std::string skipReason_;
    static std::string failure_;
    X11InputSynthesis input_;
    TextInserter inserter_{{nullptr, &input_, nullptr, &QtMainScheduler::shared(), nullptr,
                            &XcbClipboardReads::shared()}};
};

test::XvfbServer* KeyHoldOnXvfb::xvfb_ = nullptr;
QApplication* KeyHoldOnXvfb::app_ = nullptr;
std::string KeyHoldOnXvfb::display_;
std::string KeyHoldOnXvfb::skipReason_;
std::string KeyHoldOnXvfb::failure_;

// A lock key (Caps Lock, Num Lock, a layout toggle) tapped while A's activation is awaited, then a
// key, a key while A has the focus for its paste, and once the focus is back in B the lock key
// again and a key. The server applies a lock key when it takes it, also while Tandro holds the
// keyboard: B gets the first two keys in the locked state (capitals, keypad digits, the other
// layout's letters), the lock key's own press only once (the user's second tap), and the third
// key plain; the lock ends off, the layout the first. A gets only its paste. From either keyboard.
TEST_F(KeyHoldOnXvfb, ALockKeyTypedDuringAPasteTakesEffectOnce) {
    struct Case {
        const char* name;
        const char* layout;
        const char* options;
        const char* lockKey;  // a keysym on the key
        std::vector<const char*> keys;  // three keys, by a keysym on each in the first layout
        std::vector<std::string> typed;
    };
    const Case cases[] = {
        {"Caps Lock", "us", "", "Caps_Lock", {"a", "b", "c"}, {"A", "B", "c"}},
        {"Num Lock", "us", "", "Num_Lock", {"KP_End", "KP_Down", "KP_Next"}, {"KP_1", "KP_2", "KP_Next"}},
        {"a layout toggle, us and de", "us,de", "grp:menu_toggle", "ISO_Next_Group", {"z", "y", "z"},
         {"y", "z", "z"}},
    };
    for (const Case& c : cases) {
        if (const std::string why = loadLayout(c.layout, c.options); !why.empty()) {
            ADD_FAILURE() << c.name << ": " << why;
            continue;
        }
        const int lockKey = test::keycodeOf(display_, c.lockKey);
        ASSERT_NE(lockKey, 0) << c.lockKey;
        std::vector<int> keys;
        for (const char* name : c.keys) {
            keys.push_back(test::keycodeOf(display_, name));
            ASSERT_NE(keys.back(), 0) << name;
        }
        for (const UserKeyboard& keyboard : kUserKeyboards) {
            SCOPED_TRACE(std::string(c.name) + " from " + keyboard.name);
            // Each round starts with the locks off, whatever the last one left.
            ASSERT_TRUE(test::KeyboardLocks::clear(display_));
            ASSERT_EQ(test::KeyboardLocks::of(display_).modifiers, 0u);
            ASSERT_EQ(test::KeyboardLocks::of(display_).group, 0);
            auto w = windows(input_);
            auto tap = [&](int keycode) { ASSERT_TRUE(keyboard.tap(display_, keycode)); };

            inserter_.insertText("dictated", nullptr, RunningApplication{0, w->a.window(), "", "", ""});
            ASSERT_TRUE(waitUntil([&] { return w->manager.pending() == 1; })) << "A's activation was not asked for";
            tap(lockKey);
            tap(keys[0]);
            ASSERT_TRUE(w->manager.grant());
            ASSERT_TRUE(waitUntil([&] { return w->a.pastesAsked() == 1; })) << "A got no paste keystroke";
            ASSERT_TRUE(waitUntil([&] { return w->manager.pending() == 1; })) << "B's activation was not asked for";
            tap(keys[1]);
            ASSERT_TRUE(w->manager.grant());
            ASSERT_TRUE(waitUntil([&] { return !inserter_.focusLent(); }));
            tap(lockKey);
            tap(keys[2]);

            EXPECT_TRUE(waitUntil([&] { return pressesOf(w->b, keys[2]) >= (keys[2] == keys[0] ? 2 : 1); }));
            ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }));
            EXPECT_EQ(typedKeysyms(display_, w->b, keys), c.typed);
            EXPECT_EQ(pressesOf(w->b, lockKey), 1) << "the lock key was typed into B again";
            EXPECT_EQ(w->a.otherKeys(), std::vector<int>{}) << "a key of the user's went to A";
            EXPECT_EQ(w->a.answers(), std::vector<std::string>{"dictated "});
            const test::KeyboardLocks locks = test::KeyboardLocks::of(display_);
            EXPECT_EQ(locks.modifiers, 0u) << "a lock was left on";
            EXPECT_EQ(locks.group, 0) << "the layout was left switched";
        }
    }
    loadLayout("us");
}

// The user types a key while Tandro checks whether another program holds the keyboard (a grab of
// its own for that moment): B gets its press and release once, after the check, and A none.
TEST_F(KeyHoldOnXvfb, AKeyTypedDuringTheKeyboardCheckReachesTheUsersWindowOnce) {
    const int k = test::keycodeOf(display_, "k");
    ASSERT_NE(k, 0);
    for (const UserKeyboard& keyboard : kUserKeyboards) {
        SCOPED_TRACE(keyboard.name);
        auto w = windows(input_);
        int checks = 0;
        bool typed = false;
        input_.setWhileKeyboardChecked([&] {
            ++checks;
            typed = keyboard.tap(display_, k);
        });
        inserter_.insertText("dictated", nullptr, RunningApplication{0, w->a.window(), "", "", ""});
        input_.setWhileKeyboardChecked({});
        ASSERT_EQ(checks, 1) << "the keyboard was not checked";
        ASSERT_TRUE(typed);
        ASSERT_TRUE(waitUntil([&] { return w->manager.pending() == 1; }));
        ASSERT_TRUE(w->manager.grant());
        ASSERT_TRUE(waitUntil([&] { return w->a.pastesAsked() == 1; }));
        ASSERT_TRUE(waitUntil([&] { return w->manager.pending() == 1; }));
        ASSERT_TRUE(w->manager.grant());
        ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }));
        const std::vector<test::ScriptedPasteTarget::KeyEvent> events = w->b.keyEvents();
        std::vector<std::pair<int, bool>> changes;
        for (const auto& event : events) changes.emplace_back(event.keycode, event.press);
        EXPECT_EQ(changes, (std::vector<std::pair<int, bool>>{{k, true}, {k, false}}));
        EXPECT_EQ(w->a.otherKeys(), std::vector<int>{});
        EXPECT_EQ(w->a.answers(), std::vector<std::string>{"dictated "});
    }
}

// The window manager does not activate A (another desktop it will not switch to): the user types
// on in B meanwhile. Each key reaches B while Tandro still waits for A, a moment after it was
// typed, not at the end of the wait; A gets nothing, and when the wait's bound passes the text is
// announced as not inserted and kept so in the history.
TEST_F(KeyHoldOnXvfb, KeysTypedWhileTheTargetIsNotActivatedReachTheUsersWindowAtOnce) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    FileStorageService storage(defaults, dir / "Documents");
    DictationHistoryService history(storage, defaults, DictationNotifications::shared());
    QSignalSpy notInserted(&DictationNotifications::shared(), &DictationNotifications::notInserted);
    std::vector<int> letters;
    for (const char* name : {"q", "w", "e", "r"}) {
        letters.push_back(test::keycodeOf(display_, name));
        ASSERT_NE(letters.back(), 0);
    }
    const UserKeyboard& keyboard = kUserKeyboards[1];
    auto w = windows(input_);
    QElapsedTimer sinceAsked;
    inserter_.insertText("for a refused window", nullptr, RunningApplication{0, w->a.window(), "", "", ""});
    sinceAsked.start();
    ASSERT_TRUE(waitUntil([&] { return w->manager.pending() == 1; }));
    // A key typed in the first half of the activation's bound must come through before the bound
    // ends; held to its end, it would arrive once Tandro has given up on A.
    qint64 longest = 0;
    int typedEarly = 0;
    int heldToTheEnd = 0;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        const bool early = sinceAsked.elapsed() < TextInserter::activationBound.count() / 2;
        QElapsedTimer sinceTyped;
        sinceTyped.start();
        ASSERT_TRUE(keyboard.tap(display_, letters[i]));
        ASSERT_TRUE(waitUntil([&] { return w->b.otherKeys().size() > i; }));
        longest = std::max(longest, sinceTyped.elapsed());
        typedEarly += early ? 1 : 0;
        heldToTheEnd += early && !inserter_.focusLent() ? 1 : 0;
    }
    RecordProperty("longest_key_ms", std::to_string(longest));
    ASSERT_GT(typedEarly, 0) << "the keys were typed too late to tell";
    EXPECT_EQ(heldToTheEnd, 0) << "keys were held until the activation's bound passed";
    ASSERT_TRUE(waitUntil([&] { return notInserted.count() == 1; }));
    EXPECT_EQ(notInserted.at(0).at(0).toString(), QStringLiteral("for a refused window"));
    ASSERT_EQ(history.entries().size(), 1u);
    EXPECT_EQ(history.entries().front().text, QStringLiteral("for a refused window"));
    EXPECT_FALSE(history.entries().front().inserted);
    EXPECT_EQ(w->b.otherKeys(), letters);
    EXPECT_EQ(w->a.otherKeys(), std::vector<int>{});
    EXPECT_EQ(w->a.pastesAsked(), 0);
    EXPECT_FALSE(inserter_.focusLent());
    EXPECT_TRUE(test::KeyboardGrab(display_).held()) << "the keyboard was left held";
    ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }));
}

// The user holds Shift on their keyboard while Tandro pastes into the window they are in and quits
// at once: Shift was lifted for the plain paste keystroke and pressed again on Tandro's XTest
// device, which holds it for the user. Once Tandro has ended, that device holds no key down.
TEST_F(KeyHoldOnXvfb, AKeyPressedAgainForTheUserIsReleasedAtQuit) {
    constexpr const char* kXtestKeyboard = "Virtual core XTEST keyboard";
    const UserKeyboard& keyboard = kUserKeyboards[1];
    const int shift = test::keycodeOf(display_, "Shift_L");
    ASSERT_NE(shift, 0);
    test::ScriptedPasteTarget target(display_, {"UTF8_STRING"});
    ASSERT_TRUE(waitUntil([&] { return target.window() != 0; }));
    ASSERT_TRUE(test::focusWindow(display_, target.window()));
    ASSERT_TRUE(keyboard.key(display_, shift, true));
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display_));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess tandro;
    tandro.setProcessEnvironment(environment);
    tandro.start(QStringLiteral(TANDRO_PASTE_THEN_QUIT), {QStringLiteral("dictated")});
    ASSERT_TRUE(waitUntil([&] { return tandro.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(tandro.exitCode(), 0) << tandro.readAllStandardError().toStdString();
    EXPECT_EQ(target.pastesAsked(), 1);
    const std::vector<int> xtestDown = test::deviceKeysDown(display_, kXtestKeyboard);
    EXPECT_EQ(std::count(xtestDown.begin(), xtestDown.end(), shift), 0) << "Tandro's XTest device still holds Shift";
    ASSERT_TRUE(keyboard.key(display_, shift, false));
    EXPECT_TRUE(waitUntil([&] { return test::keysDown(display_).empty(); }, 10000)) << "a key was left down";
}

}  // namespace
}  // namespace tandro
