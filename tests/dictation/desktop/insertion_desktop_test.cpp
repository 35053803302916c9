// Insertion into another application on a real X server (Xvfb) with the
// accessibility bus on the session bus: a child process shows a focused text
// field, and the text goes in over AT-SPI and through the paste fallback.
#include "app/quit_teardown.h"
#include "core/file_storage_service.h"
#include "dictation/dictation_history_service.h"
#include "dictation/dictation_notifications.h"
#include "dictation/dictation_service.h"
#include "dictation/global_hotkey_monitor.h"
#include "dictation/qt_main_scheduler.h"
#include "dictation/text_inserter.h"
#include "platform/accessibility/atspi_accessibility.h"
#include "platform/input_synthesis/x11_input_synthesis.h"
#include "platform/input_synthesis/xcb_clipboard_reads.h"
#include "platform/key_events/own_keystrokes.h"
#include "platform/key_events/xinput_raw_key_monitor.h"
#include "tests/dictation/desktop/desktop_x11.h"
#include "tests/dictation/desktop/event_loop_wait.h"
#include "tests/dictation/dictation_fakes.h"
#include "tests/dictation/manual_main_scheduler.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"
#include "tests/support/xvfb_server.h"
#include "platform/defaults/user_defaults.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tandro {
namespace {

constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";

using test::waitUntil;

// Reads one line of a child's standard output, waiting for it.
std::string readLine(QProcess& process, int limitMs) {
    const int scaledMs = test::scaledWaitMs(limitMs);
    QElapsedTimer timer;
    timer.start();
    while (!process.canReadLine()) {
        if (timer.elapsed() > scaledMs || process.state() == QProcess::NotRunning) return {};
        process.waitForReadyRead(100);
    }
    return process.readLine().trimmed().toStdString();
}

void stop(std::unique_ptr<QProcess>& process) {
    if (!process) return;
    process->closeWriteChannel();
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    process.reset();
}

// The private desktop of one test process: a session bus of its own, Xvfb, the
// accessibility bus and the window.
class Desktop {
public:
    // The part of the desktop this machine lacks (the tests are skipped then); empty when it has
    // them all.
    static std::string missingPart() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) return "Xvfb is not installed (package xvfb)";
        if (!QFile::exists(QString::fromLatin1(kBusLauncher))) {
            return "at-spi-bus-launcher is not installed (package at-spi2-core)";
        }
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            return "dbus-daemon is not installed (package dbus)";
        }
        return {};
    }

    // Starts the session bus and Xvfb; answers why not.
    std::string startServers() {
        // A session bus of this process alone: the accessibility bus is one
        // well-known name on it, and tests running side by side must not share it.
        dbus_ = std::make_unique<QProcess>();
        dbus_->start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        const std::string address = readLine(*dbus_, 10000);
        if (address.empty()) return "the private session bus did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        test::XvfbServer::Options options;
        options.screen = "800x600x24";
        xvfb_ = std::make_unique<test::XvfbServer>(options);
        if (!xvfb_->up()) return xvfb_->failure();
        display_ = xvfb_->display();
        setenv("DISPLAY", display_.c_str(), 1);
        return {};
    }

    // Starts the accessibility bus and waits until the session bus names it.
    std::string startAccessibilityBus() {
        launcher_ = std::make_unique<QProcess>();
        launcher_->start(QString::fromLatin1(kBusLauncher), {QStringLiteral("--launch-immediately")});
        if (!launcher_->waitForStarted(test::scaledWaitMs(5000))) return "at-spi-bus-launcher did not start";
        const bool busUp = waitUntil(
            [] {
                QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                   QStringLiteral("org.a11y.Bus"), QDBusConnection::sessionBus());
                QDBusReply<QString> reply = bus.call(QStringLiteral("GetAddress"));
                return reply.isValid() && !reply.value().isEmpty();
            },
            15000);
        if (!busUp) return "the accessibility bus did not come up";
        return {};
    }

    // Starts the window application and waits until its field has the focus.
    bool startWindow() {
        window_ = startTextFieldWindow({QStringLiteral("--own-clipboard")}, windowId_);
        return window_ != nullptr;
    }

    // Starts a text field window with `arguments` and waits until its field has the focus; null
    // when it did not come up.
    std::unique_ptr<QProcess> startTextFieldWindow(const QStringList& arguments, unsigned long& windowId) const {
        auto window = std::make_unique<QProcess>();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display_));
        window->setProcessEnvironment(env);
        window->setProcessChannelMode(QProcess::SeparateChannels);
        window->start(QStringLiteral(TANDRO_TEXT_FIELD_WINDOW), arguments);
        const std::string line = readLine(*window, 20000);
        if (line.rfind("ready ", 0) != 0) {
            stop(window);
            return nullptr;
        }
        windowId = std::stoul(line.substr(6));
        return window;
    }

    void stopAll() {
        stop(window_);
        stop(launcher_);
        xvfb_.reset();
        stop(dbus_);
    }

    const std::string& display() const { return display_; }
    unsigned long windowId() const { return windowId_; }
    // Has the window put the user's copy on the clipboard again (a clipboard manager that held it
    // is gone); true once this process sees it there.
    bool reownClipboard() {
        if (!window_ || window_->write("own-clipboard\n") < 0) return false;
        return waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 10000);
    }
    qint64 windowPid() const { return window_ ? window_->processId() : 0; }

private:
    std::unique_ptr<QProcess> dbus_;
    std::unique_ptr<test::XvfbServer> xvfb_;
    std::unique_ptr<QProcess> launcher_;
    std::unique_ptr<QProcess> window_;
    std::string display_;
    unsigned long windowId_ = 0;
};

// The applications the accessibility bus knows, for failure messages.
std::string describeAccessibleApplications() {
    std::string text;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return "no desktop object";
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(desktop, &error);
    g_clear_error(&error);
    text = std::to_string(count) + " application(s):";
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
        g_clear_error(&error);
        if (!app) continue;
        gchar* name = atspi_accessible_get_name(app, &error);
        g_clear_error(&error);
        const guint pid = atspi_accessible_get_process_id(app, &error);
        g_clear_error(&error);
        text += std::string(" ") + (name ? name : "?") + " (pid " + std::to_string(pid) + ")";
        g_free(name);
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return text;
}

std::string readFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// xterm running `cat` on a raw tty: every byte the terminal sends its program lands in a file.
class CatTerminal {
public:
    // Why the machine cannot have it (the test is skipped then); empty when xterm is installed.
    static std::string missing() {
        return QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty() ? "xterm is not installed (package xterm)"
                                                                                : std::string();
    }
    // Answers why not when xterm is missing or did not come up.
    std::string start(const std::string& display) {
        const QString xterm = QStandardPaths::findExecutable(QStringLiteral("xterm"));
        if (xterm.isEmpty()) return missing();
        const std::string idFile = (dir_ / "window").string();
        received_ = (dir_ / "received").string();
        process_ = std::make_unique<QProcess>();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
        process_->setProcessEnvironment(env);
        const std::string script =
            "echo \"$WINDOWID\" > '" + idFile + "'; stty raw -echo; exec cat > '" + received_ + "'";
        process_->start(xterm, {QStringLiteral("-fn"), QStringLiteral("fixed"), QStringLiteral("-e"),
                                QStringLiteral("sh"), QStringLiteral("-c"), QString::fromStdString(script)});
        const bool up = waitUntil(
            [&] {
                const std::string id = readFile(idFile);
                if (id.empty() || id.back() != '\n' || !QFile::exists(QString::fromStdString(received_))) return false;
                window_ = std::stoul(id);
                // On a busy machine the window may not be on the screen yet: it could not take the focus.
                return test::windowViewable(display, window_);
            },
            20000);
        return up ? std::string() : "xterm did not start";
    }
    ~CatTerminal() { stop(process_); }

    unsigned long window() const { return window_; }
    std::string received() const { return readFile(received_); }

private:
    test::TempDir dir_;
    std::unique_ptr<QProcess> process_;
    std::string received_;
    unsigned long window_ = 0;
};

// Loads a keyboard layout into the server as the desktop's layout switch does (xkbcomp, package
// x11-xkb-utils); answers why not.
std::string layoutToolsMissing() {
    return QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty() ||
                   QStandardPaths::findExecutable(QStringLiteral("xkbcomp")).isEmpty()
               ? "setxkbmap and xkbcomp are not installed (package x11-xkb-utils)"
               : std::string();
}

std::string loadLayout(const std::string& display, const std::string& layout, const std::string& options = {}) {
    const QString setxkbmap = QStandardPaths::findExecutable(QStringLiteral("setxkbmap"));
    const QString xkbcomp = QStandardPaths::findExecutable(QStringLiteral("xkbcomp"));
    if (setxkbmap.isEmpty() || xkbcomp.isEmpty()) return layoutToolsMissing();
    QProcess keymap;
    QStringList arguments{QStringLiteral("-display"), QString::fromStdString(display), QStringLiteral("-layout"),
                          QString::fromStdString(layout), QStringLiteral("-option"), QString()};
    if (!options.empty()) arguments << QStringLiteral("-option") << QString::fromStdString(options);
    keymap.start(setxkbmap, arguments << QStringLiteral("-print"));
    if (!keymap.waitForFinished(test::scaledWaitMs(20000)) || keymap.exitCode() != 0) return "setxkbmap failed";
    QProcess load;
    load.start(xkbcomp, {QStringLiteral("-w"), QStringLiteral("0"), QStringLiteral("-"), QString::fromStdString(display)});
    load.write(keymap.readAllStandardOutput());
    load.closeWriteChannel();
    if (!load.waitForFinished(test::scaledWaitMs(20000)) || load.exitCode() != 0) {
        return "xkbcomp failed: " + load.readAllStandardError().toStdString();
    }
    return {};
}

// The trigger key's gestures through the desktop-wide XInput monitor, with time in the test's
// hands; holds are logged, other gestures as a test wires them.
struct XInputGestures {
    explicit XInputGestures(const std::string& display)
        : xinput(new XInputRawKeyMonitor(display)), monitor(withGlobalMonitor(xinput), scheduler) {
        monitor.onHoldStart = [this] { gestures.push_back("hold start"); };
        monitor.onHoldEnd = [this] { gestures.push_back("hold end"); };
    }

    static GlobalHotkeyMonitor::Sources withGlobalMonitor(XInputRawKeyMonitor* raw) {
        GlobalHotkeyMonitor::Sources sources;
        sources.globalMonitor = std::unique_ptr<XInputRawKeyMonitor>(raw);
        return sources;
    }

    test::ManualMainScheduler scheduler;
    XInputRawKeyMonitor* xinput;  // owned by the monitor
    GlobalHotkeyMonitor monitor;
    std::vector<std::string> gestures;
};

class InsertionOnXvfb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        desktop_ = new Desktop;
        // Skipped only on a machine without the programs; a desktop that does not come up is a
        // failure of every test, with its reason.
        skipReason_ = Desktop::missingPart();
        if (!skipReason_.empty()) return;
        failure_ = desktop_->startServers();
        if (!failure_.empty()) return;
        // This process is an X client of the same display (the clipboard lives
        // there); its own accessibility stays off.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
        static int argc = 1;
        static char name[] = "tandro-insertion-tests";
        static char* argv[] = {name, nullptr};
        // The application object comes before this process's first D-Bus call:
        // Qt frees a bus connection, with the interface descriptions it caches,
        // only when the connection was made while an application object existed.
        app_ = new QApplication(argc, argv);
        failure_ = desktop_->startAccessibilityBus();
        if (!failure_.empty()) return;
        if (!desktop_->startWindow()) failure_ = "the text field window did not start on " + desktop_->display();
    }

    static void TearDownTestSuite() {
        if (desktop_) desktop_->stopAll();
        delete desktop_;
        desktop_ = nullptr;
    }

    void SetUp() override {
        if (!skipReason_.empty()) GTEST_SKIP() << "Insertion desktop not available: " << skipReason_;
        if (!failure_.empty()) FAIL() << "The insertion desktop did not come up: " << failure_;
    }

    // The window's field as the accessibility service shows it.
    std::shared_ptr<AccessibleElement> field() {
        std::shared_ptr<AccessibleElement> element;
        waitUntil([&] {
            element = AtspiAccessibility::shared().focusedElement(static_cast<int>(desktop_->windowPid()));
            return element != nullptr;
        });
        return element;
    }

    static Desktop* desktop_;
    static QApplication* app_;
    static std::string skipReason_;
    static std::string failure_;
    X11InputSynthesis input_;
    TextInserter inserter_{{&AtspiAccessibility::shared(), &input_, nullptr, &QtMainScheduler::shared(), nullptr,
                            &XcbClipboardReads::shared()}};
};

Desktop* InsertionOnXvfb::desktop_ = nullptr;
QApplication* InsertionOnXvfb::app_ = nullptr;
std::string InsertionOnXvfb::skipReason_;
std::string InsertionOnXvfb::failure_;

TEST_F(InsertionOnXvfb, TheFrontmostApplicationIsTheFocusedWindowsProcess) {
    auto front = input_.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->processId, desktop_->windowPid());
    EXPECT_EQ(front->bundleIdentifier, "tandro_text_fie");  // the kernel keeps 15 characters of the name
    EXPECT_FALSE(front->windowClass.empty());  // WM_CLASS, which tells terminals apart
    EXPECT_FALSE(isTerminalWindowClass(front->windowClass));

    // With a window manager's _NET_ACTIVE_WINDOW, that window counts.
    ASSERT_TRUE(test::setActiveWindowProperty(desktop_->display(), desktop_->windowId()));
    front = input_.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->window, desktop_->windowId());
    EXPECT_TRUE(input_.isActive(*front));
    test::setActiveWindowProperty(desktop_->display(), 0);
}

TEST_F(InsertionOnXvfb, TextGoesIntoTheFocusedFieldOverTheAccessibilityBus) {
    EXPECT_TRUE(AtspiAccessibility::shared().isTrusted());
    auto element = field();
    ASSERT_NE(element, nullptr) << "no focused editable element of pid " << desktop_->windowPid() << " on the "
                                << "accessibility bus; " << describeAccessibleApplications();
    EXPECT_EQ(element->processId(), desktop_->windowPid());
    const std::string before = element->text();
    QSignalSpy committed(&DictationNotifications::shared(), &DictationNotifications::committed);
    const QString clipboardBefore = QApplication::clipboard()->text();

    inserter_.insertText("hello world", element, input_.frontmostApplication());
    EXPECT_EQ(committed.count(), 1);
    EXPECT_FALSE(inserter_.pasteInProgress());
    EXPECT_TRUE(waitUntil([&] { return element->text() == before + "hello world "; }, 5000)) << element->text();
    EXPECT_EQ(QApplication::clipboard()->text(), clipboardBefore);
}

TEST_F(InsertionOnXvfb, ThePasteFallbackTypesTheTextAndRestoresEveryClipboardFormat) {
    auto element = field();
    ASSERT_NE(element, nullptr) << "no focused editable element of pid " << desktop_->windowPid() << " on the "
                                << "accessibility bus; " << describeAccessibleApplications();
    const std::string before = element->text();
    // The window application owns the clipboard with the user's copy.
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));

    // No element: the paste path, through the X clipboard and XTest's Ctrl+V.
    inserter_.insertText("pasted words", nullptr, input_.frontmostApplication());
    // While the paste is in progress the window asks this process for the
    // clipboard, so nothing here may wait on the window until it is done.
    ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 5000));
    EXPECT_TRUE(waitUntil([&] { return element->text() == before + "pasted words "; }, 10000))
        << "field holds: " << element->text();

    const QMimeData* restored = QApplication::clipboard()->mimeData();
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->text(), QStringLiteral("user text"));
    EXPECT_TRUE(restored->html().contains(QStringLiteral("<b>user</b>"))) << restored->html().toStdString();
    EXPECT_TRUE(restored->hasImage()) << restored->formats().join(u' ').toStdString();
    EXPECT_EQ(restored->data(QStringLiteral("application/x-tandro-test")), QByteArray("\x01\x02\x03", 3))
        << restored->formats().join(u' ').toStdString();
}

TEST_F(InsertionOnXvfb, TheGlobalMonitorSeesRawKeysOfEveryWindow) {
    const int fnKeycode = 151;  // a keycode of the server's keymap taken as fn here
    XInputRawKeyMonitor monitor(desktop_->display(), fnKeycode);
    std::vector<std::string> reports;
    ASSERT_TRUE(monitor.install({[&](bool down) { reports.push_back(down ? "fn down" : "fn up"); },
                                 [&] { reports.push_back("other"); }, {}}));
    const int shift = test::keycodeOf(desktop_->display(), "Shift_L");
    ASSERT_NE(shift, 0);
    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{fnKeycode, true}, {shift, true}, {shift, false}, {fnKeycode, false}}));
    EXPECT_TRUE(waitUntil([&] { return reports.size() >= 3; }, 5000));
    EXPECT_EQ(reports, (std::vector<std::string>{"fn down", "other", "fn up"}));
}

// The default trigger key on a real server, pressed through XTest: hold and double tap of Right
// Ctrl are gestures; Ctrl+C typed with Right Ctrl is not; Escape is reported. Time is the test's.
TEST_F(InsertionOnXvfb, RightCtrlGesturesComeThroughTheGlobalMonitor) {
    using namespace std::chrono_literals;
    XInputGestures keys(desktop_->display());
    auto& [scheduler, xinput, monitor, gestures] = keys;
    monitor.onDoubleTap = [&] { gestures.push_back("double tap"); };
    monitor.onEscape = [&] { gestures.push_back("escape"); };
    monitor.setTriggerKey(TriggerKey::rightControl);
    monitor.installGlobalMonitor();
    ASSERT_TRUE(monitor.nsGlobalActive());
    const int rightCtrl = test::keycodeOf(desktop_->display(), "Control_R");
    const int c = test::keycodeOf(desktop_->display(), "c");
    const int escape = test::keycodeOf(desktop_->display(), "Escape");
    ASSERT_NE(rightCtrl, 0);
    EXPECT_EQ(xinput->fnKeycode(), rightCtrl);

    // Presses one key change and waits until the monitor has seen it.
    auto key = [&](int keycode, bool down, const std::function<bool()>& seen) {
        ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{keycode, down}}));
        ASSERT_TRUE(waitUntil(seen, 5000));
    };
    auto triggerIs = [&](bool down) { return [&monitor, down] { return monitor.fnIsDown() == down; }; };

    // Ctrl+C with Right Ctrl, released after the hold delay: no gesture at all.
    key(rightCtrl, true, triggerIs(true));
    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{c, true}, {c, false}}));
    // The C press cancels the pending hold; its effect is the hold timer going away (the check of
    // the key's state stays while it is down).
    ASSERT_TRUE(waitUntil([&] { return scheduler.pending() == 1; }, 5000));
    scheduler.advance(600ms);
    key(rightCtrl, false, triggerIs(false));
    scheduler.advance(100ms);
    key(rightCtrl, true, triggerIs(true));  // 700 ms after the first press
    scheduler.advance(100ms);
    key(rightCtrl, false, triggerIs(false));
    scheduler.advance(600ms);
    EXPECT_TRUE(gestures.empty()) << gestures.front();

    // A hold of Right Ctrl.
    key(rightCtrl, true, triggerIs(true));
    scheduler.advance(500ms);
    key(rightCtrl, false, triggerIs(false));
    // A double tap within the window.
    scheduler.advance(1s);
    key(rightCtrl, true, triggerIs(true));
    scheduler.advance(100ms);
    key(rightCtrl, false, triggerIs(false));
    scheduler.advance(100ms);
    key(rightCtrl, true, [&] { return gestures.size() == 3; });
    key(rightCtrl, false, triggerIs(false));
    // Escape.
    ASSERT_NE(escape, 0);
    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{escape, true}, {escape, false}}));
    ASSERT_TRUE(waitUntil([&] { return gestures.size() == 4; }, 5000));
    EXPECT_EQ(gestures, (std::vector<std::string>{"hold start", "hold end", "double tap", "escape"}));
}

// A window whose class is a terminal's gets Shift+Insert from the paste path. The keys are
// announced as Tandro's own before they go out, and the desktop-wide monitor, which hears them
// come back from the XTest device, reports none of them.
TEST_F(InsertionOnXvfb, ATerminalClassWindowGetsShiftInsert) {
    const int shift = test::keycodeOf(desktop_->display(), "Shift_L");
    const int insert = test::keycodeOf(desktop_->display(), "Insert");
    ASSERT_TRUE(shift != 0 && insert != 0);
    XInputRawKeyMonitor monitor(desktop_->display(), shift);
    std::vector<std::string> keys;
    ASSERT_TRUE(monitor.install({[&](bool down) { keys.push_back(down ? "shift down" : "shift up"); },
                                 [&] { keys.push_back("key"); }, {}}));
    std::vector<PostedKey> announced;
    const int subscription =
        OwnKeystrokes::shared().subscribe([&](const std::vector<PostedKey>& posted) { announced = posted; });
    auto front = input_.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    const RunningApplication original = *front;
    ASSERT_TRUE(test::setWindowClass(desktop_->display(), desktop_->windowId(), "xterm", "XTerm"));
    front = input_.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->windowClass, "XTerm");

    inserter_.insertText("ls", nullptr, front);
    ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 5000));
    EXPECT_TRUE(waitUntil([&] { return monitor.ownKeysSeen() == 4; }, 5000)) << monitor.ownKeysSeen();
    EXPECT_EQ(announced, (std::vector<PostedKey>{{shift, true}, {insert, true}, {insert, false}, {shift, false}}));
    EXPECT_EQ(keys, std::vector<std::string>{});
    OwnKeystrokes::shared().unsubscribe(subscription);
    test::setWindowClass(desktop_->display(), desktop_->windowId(), original.windowInstance, original.windowClass);
}

// The whole chain: Right Ctrl held through XTest starts a session, its release stops it, the
// scripted recognition's final text goes into the other application's field.
TEST_F(InsertionOnXvfb, HoldingRightCtrlDictatesIntoTheOtherApplicationsField) {
    using namespace std::chrono_literals;
    auto element = field();
    ASSERT_NE(element, nullptr) << describeAccessibleApplications();
    const std::string before = element->text();

    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    test::ManualMainScheduler scheduler;
    test::FakeLiveTranscription live;
    GlobalHotkeyMonitor::Sources sources;
    sources.globalMonitor = std::make_unique<XInputRawKeyMonitor>(desktop_->display());
    DictationService::Dependencies deps;
    deps.monitor = std::make_unique<GlobalHotkeyMonitor>(std::move(sources), scheduler);
    deps.live = &live;
    deps.insertion = &inserter_;
    deps.scheduler = &scheduler;
    deps.defaults = &defaults;
    deps.track = [](const std::string&, const nlohmann::json&) {};
    deps.playSound = [] {};
    // The focused field is looked up on a thread of its own, as in the application; the test
    // sees when that lookup has answered.
    auto lookupsAnswered = std::make_shared<std::atomic<int>>(0);
    deps.runLookup = [lookupsAnswered](std::function<void()> work) {
        std::thread([work = std::move(work), lookupsAnswered] {
            work();
            ++*lookupsAnswered;
        }).detach();
    };
    DictationService service(std::move(deps));
    service.setup();
    ASSERT_TRUE(service.hotkeyMonitor().globalMonitorActive());

    const int rightCtrl = test::keycodeOf(desktop_->display(), "Control_R");
    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{rightCtrl, true}}));
    ASSERT_TRUE(waitUntil([&] { return service.hotkeyMonitor().fnIsDown(); }, 5000));
    scheduler.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return live.starts == 1; }, 5000));
    EXPECT_TRUE(service.state().is(DictationState::Case::listening));
    // A user speaks for longer than the lookup takes, also on a machine slowed down many times:
    // the final text comes once the field is known (its answer reaches the service through the
    // event loop, which the wait runs).
    ASSERT_TRUE(waitUntil([&] { return lookupsAnswered->load() == 1; }, 10000));
    QCoreApplication::processEvents();
    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{rightCtrl, false}}));
    ASSERT_TRUE(waitUntil([&] { return live.stops == 1; }, 5000));
    live.last().final("chain works");
    // When the text goes through the paste fallback, the field is read only once the target has
    // taken it: a read over the accessibility bus blocks this thread, which must answer the
    // target's clipboard request meanwhile.
    ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 15000));
    EXPECT_TRUE(waitUntil([&] { return element->text() == before + "chain works "; }, 10000)) << element->text();
    EXPECT_TRUE(service.state().is(DictationState::Case::idle));
}

// The dictation chain of these tests: Right Ctrl through `source` (the real desktop-wide monitor
// unless a test wraps it), a scripted recognition and the inserter of the fixture.
struct DictationChain {
    DictationChain(std::unique_ptr<FnKeySource> source, TextInsertion& inserter) {
        GlobalHotkeyMonitor::Sources sources;
        sources.globalMonitor = std::move(source);
        DictationService::Dependencies deps;
        deps.monitor = std::make_unique<GlobalHotkeyMonitor>(std::move(sources), scheduler);
        deps.live = &live;
        deps.insertion = &inserter;
        deps.scheduler = &scheduler;
        deps.defaults = &defaults;
        deps.track = [](const std::string&, const nlohmann::json&) {};
        deps.playSound = [] {};
        // Each lookup of the focused element runs on a thread of its own, as in the application,
        // and is waited for before the chain goes: a late one would ask an inserter that is gone.
        deps.runLookup = [this](std::function<void()> work) { lookups.emplace_back(std::move(work)); };
        service = std::make_unique<DictationService>(std::move(deps));
        service->setup();
    }
    ~DictationChain() {
        for (std::thread& lookup : lookups) lookup.join();
    }
    DictationChain(const DictationChain&) = delete;
    DictationChain& operator=(const DictationChain&) = delete;

    // Presses (true) or releases the trigger key `keycode` through XTest on `display` and waits
    // until the monitor has heard it.
    void setTrigger(const std::string& display, int keycode, bool down) {
        ASSERT_TRUE(test::fakeKeys(display, {{keycode, down}}));
        ASSERT_TRUE(waitUntil([&] { return service->hotkeyMonitor().fnIsDown() == down; }, 5000));
    }

    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    test::ManualMainScheduler scheduler;
    test::FakeLiveTranscription live;
    std::vector<std::thread> lookups;
    std::unique_ptr<DictationService> service;
};

// An open menu grabs the keyboard. Raw events still reach the monitor, which announces XInput
// 2.2 (a 2.0 client hears nothing while the grab lasts): the hold starts and ends dictation.
TEST_F(InsertionOnXvfb, AHoldOfRightCtrlDictatesWhileAnotherClientGrabsTheKeyboard) {
    using namespace std::chrono_literals;
    auto raw = std::make_unique<XInputRawKeyMonitor>(desktop_->display());
    XInputRawKeyMonitor* xinput = raw.get();
    DictationChain chain(std::move(raw), inserter_);
    ASSERT_TRUE(chain.service->hotkeyMonitor().globalMonitorActive());
    EXPECT_GE(xinput->xinputVersion(), 202);
    const int rightCtrl = test::keycodeOf(desktop_->display(), "Control_R");
    ASSERT_NE(rightCtrl, 0);

    test::KeyboardGrab grab(desktop_->display());
    ASSERT_TRUE(grab.held());
    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{rightCtrl, true}}));
    ASSERT_TRUE(waitUntil([&] { return chain.service->hotkeyMonitor().fnIsDown(); }, 5000))
        << "the press of Right Ctrl was not seen under the grab";
    chain.scheduler.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return chain.live.starts == 1; }, 5000));
    EXPECT_TRUE(chain.service->state().is(DictationState::Case::listening));
    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{rightCtrl, false}}));
    ASSERT_TRUE(waitUntil([&] { return chain.live.stops == 1; }, 5000)) << "the release was not seen under the grab";
    EXPECT_TRUE(chain.service->state().is(DictationState::Case::processing));
    chain.scheduler.advance(1s);
    EXPECT_TRUE(chain.service->state().is(DictationState::Case::idle));
}

// A key source that hears presses but loses every release, as a source does whose events stop
// under another client's grab; asked for the key's state it asks the real monitor, which asks
// the X server.
class ReleaseLosingSource : public FnKeySource {
public:
    explicit ReleaseLosingSource(std::unique_ptr<XInputRawKeyMonitor> inner) : inner_(std::move(inner)) {}
    bool install(FnKeyHandlers handlers) override {
        auto fnChanged = handlers.fnChanged;
        handlers.fnChanged = [fnChanged](bool down) {
            if (down && fnChanged) fnChanged(true);
        };
        return inner_->install(std::move(handlers));
    }
    bool isActive() const override { return inner_->isActive(); }
    void remove() override { inner_->remove(); }
    void setTriggerKey(TriggerKey key) override { inner_->setTriggerKey(key); }
    std::optional<bool> triggerKeyDown() override { return inner_->triggerKeyDown(); }

private:
    std::unique_ptr<XInputRawKeyMonitor> inner_;
};

// The release of a hold is lost under a grab: the check of the key's real state, made every 0.75 s
// while the key counts as down, ends the dictation; while the key is still held it goes on.
TEST_F(InsertionOnXvfb, AReleaseLostUnderAGrabEndsTheDictationThroughTheKeyStateCheck) {
    using namespace std::chrono_literals;
    DictationChain chain(std::make_unique<ReleaseLosingSource>(std::make_unique<XInputRawKeyMonitor>(desktop_->display())),
                         inserter_);
    ASSERT_TRUE(chain.service->hotkeyMonitor().globalMonitorActive());
    const int rightCtrl = test::keycodeOf(desktop_->display(), "Control_R");
    ASSERT_NE(rightCtrl, 0);

    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{rightCtrl, true}}));
    ASSERT_TRUE(waitUntil([&] { return chain.service->hotkeyMonitor().fnIsDown(); }, 5000));
    chain.scheduler.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return chain.live.starts == 1; }, 5000));
    ASSERT_TRUE(chain.service->state().is(DictationState::Case::listening));
    test::KeyboardGrab grab(desktop_->display());
    ASSERT_TRUE(grab.held());
    // Still held at the first check: dictation goes on.
    chain.scheduler.advance(GlobalHotkeyMonitor::releaseCheckInterval - 500ms);
    EXPECT_TRUE(chain.service->state().is(DictationState::Case::listening));
    EXPECT_EQ(chain.live.stops, 0);

    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{rightCtrl, false}}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(chain.service->state().is(DictationState::Case::listening));  // the release went nowhere
    chain.scheduler.advance(GlobalHotkeyMonitor::releaseCheckInterval);
    EXPECT_FALSE(chain.service->hotkeyMonitor().fnIsDown());
    ASSERT_TRUE(waitUntil([&] { return chain.live.stops == 1; }, 5000));
    EXPECT_TRUE(chain.service->state().is(DictationState::Case::processing));
    chain.scheduler.advance(1s);
    EXPECT_TRUE(chain.service->state().is(DictationState::Case::idle));
}

// xterm binds no Ctrl+Shift+V: the terminal paste puts the text on the clipboard and the primary
// selection and sends Shift+Insert. The terminal's program (cat, its tty raw) writes what it gets
// into a file; the user's clipboard and selection are back afterwards.
TEST_F(InsertionOnXvfb, DictatedTextLandsInXtermThroughTheTerminalPaste) {
    CatTerminal terminal;
    if (const std::string why = CatTerminal::missing(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(terminal.start(desktop_->display()), "");
    const unsigned long window = terminal.window();
    ASSERT_TRUE(test::focusWindow(desktop_->display(), window));

    // The user's clipboard (the field window owns it) and primary selection (this process).
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    QApplication::clipboard()->setText(QStringLiteral("user selection"), QClipboard::Selection);
    auto front = input_.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->window, window);
    EXPECT_EQ(front->windowClass, "XTerm");

    inserter_.insertText("hello from dictation", nullptr, front);
    EXPECT_TRUE(waitUntil([&] { return terminal.received() == "hello from dictation "; }, 10000))
        << "xterm received: '" << terminal.received() << "'";
    ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 5000));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("user selection"));

    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// Right Alt is Alt_R on the US layout and AltGr (ISO_Level3_Shift, also carried by the <LVL3>
// keycode, which comes first) on the German one: a hold of the physical Right Alt key is heard,
// lasts past 2 s of release checks, and ends on its release. A layout loaded while the monitor
// runs, as a layout switch does, is taken up: with Menu made a second Right Ctrl, a hold of Menu
// is a hold of Right Ctrl.
TEST_F(InsertionOnXvfb, AHoldOfTheTriggerKeyLastsAndEndsOnReleaseWhateverTheLayout) {
    using namespace std::chrono_literals;
    // The physical keys, by their symbols on the US layout the server starts with.
    const int rightAlt = test::keycodeOf(desktop_->display(), "Alt_R");
    const int menu = test::keycodeOf(desktop_->display(), "Menu");
    ASSERT_NE(rightAlt, 0);
    ASSERT_NE(menu, 0);
    XInputGestures keys(desktop_->display());
    auto& [scheduler, xinput, monitor, gestures] = keys;
    monitor.installGlobalMonitor();
    ASSERT_TRUE(monitor.globalMonitorActive());

    struct Case {
        const char* name;
        const char* layout;
        const char* options;
        TriggerKey trigger;
        int physicalKey;
    };
    for (const Case& c : {Case{"Right Alt as AltGr (German)", "de", "", TriggerKey::rightAlt, rightAlt},
                          Case{"Menu as a second Right Ctrl", "us", "ctrl:menu_rctrl", TriggerKey::rightControl, menu},
                          Case{"Right Alt (US)", "us", "", TriggerKey::rightAlt, rightAlt}}) {
        SCOPED_TRACE(c.name);
        monitor.setTriggerKey(c.trigger);
        EXPECT_FALSE(xinput->grabsTriggerKey());  // modifiers do nothing alone: never grabbed
        if (const std::string why = layoutToolsMissing(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(loadLayout(desktop_->display(), c.layout, c.options), "");
        // The monitor reads the new layout when the server announces it.
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto& codes = xinput->triggerKeycodes();
                return std::find(codes.begin(), codes.end(), c.physicalKey) != codes.end();
            },
            10000))
            << "keycode " << c.physicalKey << " is not taken as the trigger key";
        gestures.clear();
        ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{c.physicalKey, true}}));
        ASSERT_TRUE(waitUntil([&] { return monitor.fnIsDown(); }, 5000)) << "the press was not heard";
        scheduler.advance(2500ms);  // the hold starts at 0.5 s; release checks at 0.75, 1.5 and 2.25 s
        EXPECT_TRUE(monitor.fnIsDown());
        EXPECT_EQ(gestures, std::vector<std::string>{"hold start"});
        ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{c.physicalKey, false}}));
        ASSERT_TRUE(waitUntil([&] { return !monitor.fnIsDown(); }, 5000));
        EXPECT_EQ(gestures, (std::vector<std::string>{"hold start", "hold end"}));
        scheduler.advance(1s);
    }
}

// F12 is grabbed while it is the trigger key: holding it starts and ends a dictation and sends
// nothing to the focused terminal or Qt field. A key typed afterwards still arrives, and alone.
TEST_F(InsertionOnXvfb, HoldingF12AsTheTriggerSendsNothingToTheFocusedApplication) {
    using namespace std::chrono_literals;
    const int f12 = test::keycodeOf(desktop_->display(), "F12");
    const int x = test::keycodeOf(desktop_->display(), "x");
    ASSERT_NE(f12, 0);
    ASSERT_NE(x, 0);

    CatTerminal terminal;
    if (const std::string why = CatTerminal::missing(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(terminal.start(desktop_->display()), "");
    unsigned long fieldWindow = 0;
    auto field = desktop_->startTextFieldWindow({QStringLiteral("--report-keys")}, fieldWindow);
    ASSERT_NE(field, nullptr);
    // What reached the Qt field, each key press as Qt names it.
    std::string fieldKeys;
    auto fieldReceived = [&] {
        while (field->canReadLine()) {
            const std::string line = field->readLine().trimmed().toStdString();
            if (line == "key " + std::to_string(Qt::Key_X)) fieldKeys += "x";
            else if (line.rfind("key ", 0) == 0) fieldKeys += "<" + line.substr(4) + ">";
        }
        return fieldKeys;
    };

    struct Target {
        const char* name;
        unsigned long window;
        std::function<std::string()> received;
    };
    for (const Target& target : {Target{"xterm", terminal.window(), [&] { return terminal.received(); }},
                                 Target{"Qt field", fieldWindow, fieldReceived}}) {
        SCOPED_TRACE(target.name);
        XInputGestures keys(desktop_->display());
        auto& [scheduler, xinput, monitor, gestures] = keys;
        monitor.setTriggerKey(TriggerKey::f12);
        monitor.installGlobalMonitor();
        ASSERT_TRUE(xinput->grabsTriggerKey());
        EXPECT_FALSE(monitor.triggerKeyTaken());
        ASSERT_TRUE(test::focusWindow(desktop_->display(), target.window));

        ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{f12, true}}));
        ASSERT_TRUE(waitUntil([&] { return monitor.fnIsDown(); }, 5000));
        scheduler.advance(600ms);
        ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{f12, false}}));
        ASSERT_TRUE(waitUntil([&] { return !monitor.fnIsDown(); }, 5000));
        EXPECT_EQ(gestures, (std::vector<std::string>{"hold start", "hold end"}));
        ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{x, true}, {x, false}}));
        EXPECT_TRUE(waitUntil([&] { return !target.received().empty(); }, 10000));
        EXPECT_EQ(target.received(), "x");
    }
    stop(field);
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// Another program that holds F12 keeps getting it: the monitor says the key is taken, holds no grab
// of its own, and still hears the key; the Dictation pane's sentence says so.
TEST_F(InsertionOnXvfb, AnF12HeldByAnotherProgramIsReportedTaken) {
    const int f12 = test::keycodeOf(desktop_->display(), "F12");
    ASSERT_NE(f12, 0);
    test::KeyGrab other(desktop_->display(), f12);
    ASSERT_TRUE(other.held());
    auto raw = std::make_unique<XInputRawKeyMonitor>(desktop_->display());
    XInputRawKeyMonitor* xinput = raw.get();
    DictationChain chain(std::move(raw), inserter_);
    chain.defaults.setString(kTriggerKeyDefaultsKey, "f12");
    EXPECT_TRUE(chain.service->hotkeyMonitor().triggerKeyTaken());
    EXPECT_FALSE(xinput->grabsTriggerKey());
    EXPECT_NE(chain.service->keySourceStatus().find("F12 is taken by another program"), std::string::npos)
        << chain.service->keySourceStatus();
    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{f12, true}}));
    EXPECT_TRUE(waitUntil([&] { return chain.service->hotkeyMonitor().fnIsDown(); }, 5000));
    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{f12, false}}));
    EXPECT_TRUE(waitUntil([&] { return !chain.service->hotkeyMonitor().fnIsDown(); }, 5000));

    // Back to Right Ctrl: nothing is taken.
    chain.defaults.setString(kTriggerKeyDefaultsKey, "rightControl");
    EXPECT_FALSE(chain.service->hotkeyMonitor().triggerKeyTaken());
}

// Another program holding only Ctrl+F12 (a desktop's "show desktop" shortcut) leaves F12 itself to
// the trigger: it is grabbed, not reported taken, and a hold of it - with no lock on, or with Num
// Lock and Caps Lock on - sends nothing to the focused terminal. Ctrl+F12 is no trigger press.
TEST_F(InsertionOnXvfb, F12IsGrabbedWhenAnotherProgramHoldsOnlyCtrlF12) {
    using namespace std::chrono_literals;
    const int f12 = test::keycodeOf(desktop_->display(), "F12");
    const int x = test::keycodeOf(desktop_->display(), "x");
    const int numLock = test::keycodeOf(desktop_->display(), "Num_Lock");
    const int capsLock = test::keycodeOf(desktop_->display(), "Caps_Lock");
    const int control = test::keycodeOf(desktop_->display(), "Control_L");
    ASSERT_TRUE(f12 && x && numLock && capsLock && control);
    test::KeyGrab other(desktop_->display(), f12, test::KeyGrab::controlMask);
    ASSERT_TRUE(other.held());
    CatTerminal terminal;
    if (const std::string why = CatTerminal::missing(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(terminal.start(desktop_->display()), "");
    ASSERT_TRUE(test::focusWindow(desktop_->display(), terminal.window()));

    XInputGestures keys(desktop_->display());
    auto& [scheduler, xinput, monitor, gestures] = keys;
    monitor.setTriggerKey(TriggerKey::f12);
    monitor.installGlobalMonitor();
    EXPECT_TRUE(xinput->grabsTriggerKey());
    EXPECT_FALSE(monitor.triggerKeyTaken());

    auto toggle = [&](int lockKey) { return test::fakeKeys(desktop_->display(), {{lockKey, true}, {lockKey, false}}); };
    struct Case {
        const char* name;
        std::vector<int> locks;
    };
    for (const Case& c : {Case{"no lock", {}}, Case{"Num Lock and Caps Lock on", {numLock, capsLock}}}) {
        SCOPED_TRACE(c.name);
        for (const int lock : c.locks) ASSERT_TRUE(toggle(lock));
        gestures.clear();
        ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{f12, true}}));
        ASSERT_TRUE(waitUntil([&] { return monitor.fnIsDown(); }, 5000));
        scheduler.advance(600ms);
        ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{f12, false}}));
        ASSERT_TRUE(waitUntil([&] { return !monitor.fnIsDown(); }, 5000));
        EXPECT_EQ(gestures, (std::vector<std::string>{"hold start", "hold end"}));
        for (const int lock : c.locks) ASSERT_TRUE(toggle(lock));
        scheduler.advance(1s);
    }

    // A round trip on the monitor's connection brings every event sent before it; they are read
    // once the event loop runs.
    auto settle = [&] {
        xinput->triggerKeyDown();
        QCoreApplication::processEvents();
    };
    // Ctrl+F12 goes to the program that holds it: no press of the trigger.
    gestures.clear();
    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{control, true}, {f12, true}}));
    settle();
    scheduler.advance(600ms);
    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{f12, false}, {control, false}}));
    // A key typed afterwards arrives, and alone: nothing of the holds reached the terminal.
    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{x, true}, {x, false}}));
    EXPECT_TRUE(waitUntil([&] { return !terminal.received().empty(); }, 10000));
    EXPECT_EQ(terminal.received(), "x");
    settle();
    EXPECT_FALSE(monitor.fnIsDown());
    EXPECT_EQ(gestures, std::vector<std::string>{}) << "Ctrl+F12 was taken as the trigger";
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// A key source that logs the reports of the real monitor, one letter each: 'd' the trigger key
// down, 'u' up, 'o' another key pressed.
class ReportLoggingSource : public FnKeySource {
public:
    explicit ReportLoggingSource(std::unique_ptr<XInputRawKeyMonitor> inner) : inner_(std::move(inner)) {}
    bool install(FnKeyHandlers handlers) override {
        handlers.fnChanged = [this, fnChanged = handlers.fnChanged](bool down) {
            reports += down ? 'd' : 'u';
            if (fnChanged) fnChanged(down);
        };
        handlers.otherKeyPressed = [this, otherKeyPressed = handlers.otherKeyPressed] {
            reports += 'o';
            if (otherKeyPressed) otherKeyPressed();
        };
        return inner_->install(std::move(handlers));
    }
    bool isActive() const override { return inner_->isActive(); }
    void remove() override { inner_->remove(); }
    void setTriggerKey(TriggerKey key) override { inner_->setTriggerKey(key); }
    std::optional<bool> triggerKeyDown() override { return inner_->triggerKeyDown(); }
    bool triggerKeyTaken() const override { return inner_->triggerKeyTaken(); }
    bool grabsTriggerKey() const { return inner_->grabsTriggerKey(); }
    int ownKeysSeen() const { return inner_->ownKeysSeen(); }

    std::string reports;

private:
    std::unique_ptr<XInputRawKeyMonitor> inner_;
};

// A modifier pressed while F12 is already held (Shift during a dictation) makes the key's
// repeats no Shift+F12: the hold goes on and its release ends it, with no check of the key's state
// needed.
TEST_F(InsertionOnXvfb, AModifierPressedDuringAHoldOfF12LeavesTheHoldItsRelease) {
    using namespace std::chrono_literals;
    const int f12 = test::keycodeOf(desktop_->display(), "F12");
    const int shift = test::keycodeOf(desktop_->display(), "Shift_L");
    ASSERT_TRUE(f12 && shift);
    test::ManualMainScheduler scheduler;
    auto logging = std::make_unique<ReportLoggingSource>(std::make_unique<XInputRawKeyMonitor>(desktop_->display()));
    ReportLoggingSource* source = logging.get();
    GlobalHotkeyMonitor::Sources sources;
    sources.globalMonitor = std::move(logging);
    // The fake scheduler runs no check of the key's state: only the release can end the hold.
    GlobalHotkeyMonitor monitor(std::move(sources), scheduler);
    std::vector<std::string> gestures;
    monitor.onHoldStart = [&] { gestures.push_back("hold start"); };
    monitor.onHoldEnd = [&] { gestures.push_back("hold end"); };
    monitor.setTriggerKey(TriggerKey::f12);
    monitor.installGlobalMonitor();
    ASSERT_TRUE(source->grabsTriggerKey());

    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{f12, true}}));
    ASSERT_TRUE(waitUntil([&] { return monitor.fnIsDown(); }, 5000));
    scheduler.advance(600ms);
    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{shift, true}}));
    // The Shift press (the first other key), then the keyboard's own repeat of the held F12 (a
    // press of a key that is down, sent by the server at its repeat rate).
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto shiftSeen = source->reports.find('o');
            return shiftSeen != std::string::npos && shiftSeen + 1 < source->reports.size();
        },
        10000))
        << "F12 did not repeat after Shift went down: " << source->reports;
    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{f12, false}, {shift, false}}));
    EXPECT_TRUE(waitUntil([&] { return !monitor.fnIsDown(); }, 5000)) << "the release of the hold was lost";
    EXPECT_EQ(gestures, (std::vector<std::string>{"hold start", "hold end"}));
}

// A target that reads the clipboard a second after the paste keystroke, as a busy application
// does, gets the dictated text; the user's clipboard comes back only after that.
TEST_F(InsertionOnXvfb, ATargetThatReadsTheClipboardLateGetsTheDictatedText) {
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    unsigned long lateWindow = 0;
    auto late = desktop_->startTextFieldWindow({QStringLiteral("--late-paste")}, lateWindow);
    ASSERT_NE(late, nullptr);
    ASSERT_TRUE(test::focusWindow(desktop_->display(), lateWindow));
    std::shared_ptr<AccessibleElement> element;
    ASSERT_TRUE(waitUntil([&] {
        element = AtspiAccessibility::shared().focusedElement(static_cast<int>(late->processId()));
        return element != nullptr;
    })) << describeAccessibleApplications();
    auto front = input_.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    ASSERT_EQ(front->window, lateWindow);

    inserter_.insertText("late words", nullptr, front);
    ASSERT_TRUE(inserter_.pasteInProgress());
    // The paste ends when the target reads the clipboard (or at the bound, when it never does).
    // Only events are handled meanwhile: a read of the field over the accessibility bus would
    // block this thread while the target waits for it to hand over the clipboard.
    ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 15000));
    // The target got the dictated text, not the clipboard put back after its read.
    EXPECT_TRUE(waitUntil([&] { return element->text() == "late words "; }, 5000)) << "field holds: " << element->text();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    stop(late);
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// A target that asks for a format the paste does not offer (text/html) before the text: the refused
// request is no read, so the target gets the dictated text, and the user's clipboard comes back
// after that read.
TEST_F(InsertionOnXvfb, ATargetThatAsksForAnUnofferedFormatFirstGetsTheDictatedText) {
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    test::ScriptedPasteTarget target(desktop_->display(), {"text/html", "TARGETS", "UTF8_STRING"});
    ASSERT_TRUE(waitUntil([&] { return target.window() != 0; }, 10000));
    ASSERT_TRUE(test::focusWindow(desktop_->display(), target.window()));
    auto front = input_.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    ASSERT_EQ(front->window, target.window());

    inserter_.insertText("dictated words", nullptr, front);
    ASSERT_TRUE(waitUntil([&] { return target.answers().size() == 3; }, 15000));
    const auto answers = target.answers();
    EXPECT_EQ(answers[0], "<refused>");
    EXPECT_EQ(answers[2], "dictated words ");
    ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 5000));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// A clipboard manager that copies each new offer for its history asks for the dictated text before
// the target does (here with no target window given: the paste goes to the active window): its
// copy is no read of the target, which still gets the dictated text, and the user's clipboard
// comes back after the target's read.
TEST_F(InsertionOnXvfb, AClipboardManagersCopyIsNoReadOfTheTarget) {
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(desktop_->display()));
    auto manager = std::make_unique<QProcess>();
    manager->setProcessEnvironment(environment);
    manager->start(QStringLiteral(TANDRO_CLIPBOARD_MANAGER), {});
    ASSERT_EQ(readLine(*manager, 10000), "ready");
    test::ScriptedPasteTarget target(desktop_->display(), {"UTF8_STRING"}, true);
    ASSERT_TRUE(waitUntil([&] { return target.window() != 0; }, 10000));
    ASSERT_TRUE(test::focusWindow(desktop_->display(), target.window()));

    inserter_.insertText("kept words", nullptr, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return target.pastesAsked() == 1; }, 15000));
    manager->write("copy\n");
    // The manager's conversions are answered by this process's event loop, which the wait runs.
    ASSERT_TRUE(waitUntil([&] { return manager->canReadLine(); }, 30000));
    const std::string copied = manager->readLine().trimmed().toStdString();
    EXPECT_TRUE(copied.rfind("copied ", 0) == 0 && copied != "copied 0") << copied;
    EXPECT_TRUE(inserter_.pasteInProgress()) << "the manager's copy was taken for the target's read";
    target.release();
    ASSERT_TRUE(waitUntil([&] { return target.answers().size() == 1; }, 15000));
    EXPECT_EQ(target.answers()[0], "kept words ");
    ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 5000)) << "the target's read was not seen";
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    stop(manager);
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// Another client's read (a clipboard history tool's, not the clipboard manager's) is no read of the
// target: the paste still waits for it, and a second dictation into the same target waits its
// turn. Once the busy target reads, it gets both texts in order, and the user's clipboard is back.
TEST_F(InsertionOnXvfb, AnotherClientsReadIsNoReadOfTheTarget) {
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    test::ClipboardHistoryReader tool(desktop_->display());
    test::ScriptedPasteTarget target(desktop_->display(), {"UTF8_STRING"}, true);
    ASSERT_TRUE(waitUntil([&] { return target.window() != 0 && tool.ready(); }, 10000));
    ASSERT_TRUE(test::focusWindow(desktop_->display(), target.window()));
    auto front = input_.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    ASSERT_EQ(front->window, target.window());

    inserter_.insertText("first", nullptr, front);
    ASSERT_TRUE(waitUntil([&] { return target.pastesAsked() == 1; }, 15000));
    ASSERT_TRUE(waitUntil([&] {
        const auto copies = tool.copies();
        return std::find(copies.begin(), copies.end(), "first ") != copies.end();
    }, 15000)) << "the tool did not read the offer";
    EXPECT_TRUE(inserter_.pasteInProgress()) << "the tool's read was taken for the target's";
    inserter_.insertText("second", nullptr, front);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first ")) << "the second did not wait its turn";
    target.release();
    ASSERT_TRUE(waitUntil([&] { return target.answers().size() == 2; }, 30000));
    EXPECT_EQ(target.answers(), (std::vector<std::string>{"first ", "second "}));
    ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 15000));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// The application's inserter for a target without accessibility (a terminal): no element to
// write into, so the text goes through the paste path.
class PasteOnlyInsertion : public TextInsertion {
public:
    explicit PasteOnlyInsertion(TextInserter& inner) : inner_(inner) {}
    void insertText(const std::string& text, std::shared_ptr<AccessibleElement>,
                    std::optional<RunningApplication> app) override {
        inner_.insertText(text, nullptr, std::move(app));
    }
    std::shared_ptr<AccessibleElement> focusedElement() override { return nullptr; }
    std::optional<RunningApplication> frontmostApplication() override { return inner_.frontmostApplication(); }
    bool isTrusted() override { return inner_.isTrusted(); }
    void requestAccessibilityPermission() override {}

private:
    TextInserter& inner_;
};

// An open menu holds the keyboard when the dictation ends: nothing is pasted into the menu, the
// "not inserted" notice shows, the text is in the history and the user's clipboard is untouched.
TEST_F(InsertionOnXvfb, ADictationUnderAnotherClientsKeyboardGrabIsKeptAndAnnounced) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    CatTerminal terminal;
    if (const std::string why = CatTerminal::missing(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(terminal.start(desktop_->display()), "");
    ASSERT_TRUE(test::focusWindow(desktop_->display(), terminal.window()));
    PasteOnlyInsertion insertion(inserter_);
    DictationChain chain(std::make_unique<XInputRawKeyMonitor>(desktop_->display()), insertion);
    FileStorageService storage(chain.defaults, chain.dir / "Documents");
    DictationHistoryService history(storage, chain.defaults, DictationNotifications::shared());
    const int rightCtrl = test::keycodeOf(desktop_->display(), "Control_R");

    test::KeyboardGrab grab(desktop_->display());
    ASSERT_TRUE(grab.held());
    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{rightCtrl, true}}));
    ASSERT_TRUE(waitUntil([&] { return chain.service->hotkeyMonitor().fnIsDown(); }, 5000));
    chain.scheduler.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return chain.live.starts == 1; }, 5000));
    ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{rightCtrl, false}}));
    ASSERT_TRUE(waitUntil([&] { return chain.live.stops == 1; }, 5000));
    chain.live.last().final("words for the menu");
    ASSERT_TRUE(waitUntil([&] { return chain.service->state().is(DictationState::Case::error); }, 5000));
    EXPECT_EQ(chain.service->state(), DictationState::error(DictationService::notInsertedMessage()));
    ASSERT_FALSE(history.entries().empty());
    EXPECT_EQ(history.entries().front().text, "words for the menu");
    EXPECT_FALSE(inserter_.pasteInProgress());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    EXPECT_EQ(terminal.received(), "");
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// Dictations into a paste target, each press 0.3 s after the last release. The first is still
// being recognised when the second has begun (its final text comes only then, after the watchdog
// has shown idle): both texts land, in order. The second's text is pasted while the third press
// is still below the hold threshold: Tandro's own paste keys are known for what they are, reported
// to nobody, and leave that hold alone. Every text is in the history.
TEST_F(InsertionOnXvfb, ADictationBegunWhileTheLastIsStillRecognisedKeepsBoth) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    test::ScriptedPasteTarget target(desktop_->display(), {"UTF8_STRING"});
    ASSERT_TRUE(waitUntil([&] { return target.window() != 0; }, 10000));
    ASSERT_TRUE(test::focusWindow(desktop_->display(), target.window()));
    auto logging = std::make_unique<ReportLoggingSource>(std::make_unique<XInputRawKeyMonitor>(desktop_->display()));
    ReportLoggingSource* source = logging.get();
    PasteOnlyInsertion insertion(inserter_);
    DictationChain chain(std::move(logging), insertion);
    FileStorageService storage(chain.defaults, chain.dir / "Documents");
    DictationHistoryService history(storage, chain.defaults, DictationNotifications::shared());
    const int rightCtrl = test::keycodeOf(desktop_->display(), "Control_R");
    ASSERT_NE(rightCtrl, 0);
    auto press = [&](bool down) { chain.setTrigger(desktop_->display(), rightCtrl, down); };
    // Holds Right Ctrl until session `n` has begun.
    auto hold = [&](int n) {
        press(true);
        chain.scheduler.advance(500ms);
        ASSERT_TRUE(waitUntil([&] { return chain.live.starts == n; }, 5000)) << "hold " << n << " did not start";
        EXPECT_TRUE(chain.service->state().is(DictationState::Case::listening));
    };
    auto release = [&](int n) {
        chain.scheduler.advance(1500ms);
        press(false);
        ASSERT_TRUE(waitUntil([&] { return chain.live.stops == n; }, 5000));
    };

    hold(1);
    release(1);
    chain.scheduler.advance(300ms);
    hold(2);
    EXPECT_TRUE(target.answers().empty());
    // The first recognition ends only now.
    chain.live.sessions[0].final("first sentence");
    ASSERT_TRUE(waitUntil([&] { return target.answers().size() == 1; }, 15000)) << "the first dictation was lost";
    release(2);
    chain.scheduler.advance(300ms);
    press(true);
    const std::size_t reportsAtPress = source->reports.size();
    chain.scheduler.advance(200ms);
    // The second recognition ends 0.2 s into the third hold's threshold: its paste keys come back
    // through the monitor.
    chain.live.sessions[1].final("second sentence");
    ASSERT_TRUE(waitUntil([&] { return target.answers().size() == 2; }, 15000));
    // Each paste came while Right Ctrl was held: its four keys, and the release and press again of
    // Right Ctrl around them (the target gets the plain keystroke).
    ASSERT_TRUE(waitUntil([&] { return source->ownKeysSeen() == 12; }, 10000))
        << "the paste keys were not heard as Tandro's own: " << source->ownKeysSeen();
    EXPECT_EQ(source->reports.find('o', reportsAtPress), std::string::npos) << source->reports;
    chain.scheduler.advance(300ms);
    ASSERT_TRUE(waitUntil([&] { return chain.live.starts == 3; }, 5000)) << "the paste's keys cancelled the hold";
    release(3);
    chain.live.sessions[2].final("third sentence");

    ASSERT_TRUE(waitUntil([&] { return target.answers().size() == 3; }, 15000));
    EXPECT_EQ(target.answers(), (std::vector<std::string>{"first sentence ", "second sentence ", "third sentence "}));
    ASSERT_EQ(history.entries().size(), 3u);
    EXPECT_EQ(history.entries()[0].text, "third sentence");
    EXPECT_EQ(history.entries()[1].text, "second sentence");
    EXPECT_EQ(history.entries()[2].text, "first sentence");
    ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 15000));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// Right after a dictated text was pasted into a terminal the user types a shortcut with Right Ctrl:
// Right Ctrl+BackSpace held 0.3 s after the paste, or Right Ctrl+Z twice in quick succession (an
// undo). The other key makes Right Ctrl a modifier, whenever it comes: no dictation starts.
TEST_F(InsertionOnXvfb, AShortcutWithRightCtrlRightAfterAPasteStartsNoDictation) {
    using namespace std::chrono_literals;
    CatTerminal terminal;
    if (const std::string why = CatTerminal::missing(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(terminal.start(desktop_->display()), "");
    ASSERT_TRUE(test::focusWindow(desktop_->display(), terminal.window()));
    const int rightCtrl = test::keycodeOf(desktop_->display(), "Control_R");
    const int backSpace = test::keycodeOf(desktop_->display(), "BackSpace");
    const int z = test::keycodeOf(desktop_->display(), "z");
    ASSERT_TRUE(rightCtrl != 0 && backSpace != 0 && z != 0);
    PasteOnlyInsertion insertion(inserter_);

    struct Case {
        const char* name;
        int key;
        bool doubleTap;  // else held past the hold threshold
    };
    int pasted = 0;
    for (const Case& c : {Case{"Right Ctrl+BackSpace held", backSpace, false}, Case{"Right Ctrl+Z twice", z, true}}) {
        SCOPED_TRACE(c.name);
        auto logging = std::make_unique<ReportLoggingSource>(std::make_unique<XInputRawKeyMonitor>(desktop_->display()));
        ReportLoggingSource* source = logging.get();
        DictationChain chain(std::move(logging), insertion);
        auto trigger = [&](bool down) { chain.setTrigger(desktop_->display(), rightCtrl, down); };
        // Types the other key with Right Ctrl held and waits until the monitor has heard it.
        auto combine = [&] {
            const std::size_t heard = source->reports.size();
            ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{c.key, true}, {c.key, false}}));
            ASSERT_TRUE(waitUntil([&] { return source->reports.find('o', heard) != std::string::npos; }, 5000));
        };

        // A dictation pasted into the terminal.
        trigger(true);
        chain.scheduler.advance(500ms);
        ASSERT_TRUE(waitUntil([&] { return chain.live.starts == 1; }, 5000));
        chain.scheduler.advance(1s);
        trigger(false);
        ASSERT_TRUE(waitUntil([&] { return chain.live.stops == 1; }, 5000));
        chain.live.last().final("pasted words");
        ++pasted;
        ASSERT_TRUE(waitUntil([&] { return source->ownKeysSeen() == 4; }, 15000)) << source->reports;
        ASSERT_TRUE(waitUntil([&] { return chain.service->state().is(DictationState::Case::idle); }, 5000));

        // 0.3 s later, the user's shortcut.
        chain.scheduler.advance(300ms);
        trigger(true);
        combine();
        if (c.doubleTap) {
            chain.scheduler.advance(100ms);
            trigger(false);
            chain.scheduler.advance(100ms);
            trigger(true);
            combine();
            chain.scheduler.advance(100ms);
            trigger(false);
            chain.scheduler.advance(1s);
        } else {
            chain.scheduler.advance(1s);
            trigger(false);
        }
        EXPECT_EQ(chain.live.starts, 1) << "the shortcut started a dictation";
        EXPECT_TRUE(chain.service->state().is(DictationState::Case::idle));
        ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 15000));
    }
    const std::string received = terminal.received();
    EXPECT_EQ(received.rfind("pasted words ", 0), 0u) << received;
    EXPECT_EQ(pasted, 2);
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// On a busy machine Tandro's paste keys reach the server late: held back 2 s here, while the user
// begins the next hold. Known for what they are, they leave that hold alone, and both texts land.
TEST_F(InsertionOnXvfb, OwnPasteKeysArrivingLateLeaveAHoldBegunMeanwhile) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    test::ScriptedPasteTarget target(desktop_->display(), {"UTF8_STRING"});
    ASSERT_TRUE(waitUntil([&] { return target.window() != 0; }, 10000));
    ASSERT_TRUE(test::focusWindow(desktop_->display(), target.window()));
    input_.setKeystrokeDelay(2s);
    auto logging = std::make_unique<ReportLoggingSource>(std::make_unique<XInputRawKeyMonitor>(desktop_->display()));
    ReportLoggingSource* source = logging.get();
    PasteOnlyInsertion insertion(inserter_);
    DictationChain chain(std::move(logging), insertion);
    const int rightCtrl = test::keycodeOf(desktop_->display(), "Control_R");
    ASSERT_NE(rightCtrl, 0);
    auto trigger = [&](bool down) { chain.setTrigger(desktop_->display(), rightCtrl, down); };

    trigger(true);
    chain.scheduler.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return chain.live.starts == 1; }, 5000));
    chain.scheduler.advance(1s);
    trigger(false);
    ASSERT_TRUE(waitUntil([&] { return chain.live.stops == 1; }, 5000));
    chain.live.last().final("first sentence");
    ASSERT_TRUE(waitUntil([&] { return inserter_.pasteInProgress(); }, 5000));
    // The keys are posted but held back; on the service's clock the same 2 s pass before the user
    // presses again, and the keys come only after that press.
    chain.scheduler.advance(2s);
    trigger(true);
    const std::size_t reportsAtPress = source->reports.size();
    // The monitor hears keys in the order the server took them.
    EXPECT_EQ(source->ownKeysSeen(), 0) << "the paste keys came before the press";
    // Its four keys, and the release and press again of the Right Ctrl held now.
    ASSERT_TRUE(waitUntil([&] { return source->ownKeysSeen() == 6; }, 15000)) << source->reports;
    ASSERT_TRUE(waitUntil([&] { return target.answers().size() == 1; }, 15000));
    EXPECT_EQ(source->reports.find('o', reportsAtPress), std::string::npos) << source->reports;
    chain.scheduler.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return chain.live.starts == 2; }, 5000)) << "the paste's late keys cancelled the hold";
    chain.scheduler.advance(1s);
    trigger(false);
    ASSERT_TRUE(waitUntil([&] { return chain.live.stops == 2; }, 5000));
    chain.live.last().final("second sentence");
    ASSERT_TRUE(waitUntil([&] { return target.answers().size() == 2; }, 15000));
    EXPECT_EQ(target.answers(), (std::vector<std::string>{"first sentence ", "second sentence "}));
    EXPECT_EQ(source->ownKeysSeen(), 10);
    ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 15000));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// Two pastes into a target that reads the clipboard 3 s after each Ctrl+V: it gets the first
// dictated text and then the second, never the user's clipboard, which is back afterwards.
TEST_F(InsertionOnXvfb, TwoPastesIntoATargetThatReadsLateGetTheirOwnTexts) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    test::ScriptedPasteTarget target(desktop_->display(), {"UTF8_STRING"}, false, 3s);
    ASSERT_TRUE(waitUntil([&] { return target.window() != 0; }, 10000));
    ASSERT_TRUE(test::focusWindow(desktop_->display(), target.window()));
    auto front = input_.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    ASSERT_EQ(front->window, target.window());

    inserter_.insertText("first", nullptr, front);
    inserter_.insertText("second", nullptr, front);
    ASSERT_TRUE(waitUntil([&] { return target.answers().size() == 2; }, 30000)) << target.answers().size();
    EXPECT_EQ(target.answers(), (std::vector<std::string>{"first ", "second "}));
    ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 15000));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// A target that asks for the text as text/plain;charset=utf-8 gets it, and that read counts: the
// user's clipboard comes back right after it, not at the bound.
TEST_F(InsertionOnXvfb, AReadAsTextPlainUtf8CountsAsTheTargetsRead) {
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    test::ScriptedPasteTarget target(desktop_->display(), {"text/plain;charset=utf-8"});
    ASSERT_TRUE(waitUntil([&] { return target.window() != 0; }, 10000));
    ASSERT_TRUE(test::focusWindow(desktop_->display(), target.window()));
    auto front = input_.frontmostApplication();
    ASSERT_TRUE(front.has_value());

    inserter_.insertText("dictated words", nullptr, front);
    ASSERT_TRUE(waitUntil([&] { return target.answers().size() == 1; }, 15000));
    QElapsedTimer sinceRead;
    sinceRead.start();
    EXPECT_EQ(target.answers()[0], "dictated words ");
    ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 15000));
    EXPECT_LT(sinceRead.elapsed(), TextInserter::readBound.count() / 2) << "the read was not counted";
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// With a clipboard manager on the desktop, the user's copied text outlives Tandro: after a paste
// into a terminal Tandro holds the user's clipboard, and quitting hands it to the manager, even
// when the quit comes right after the paste keystroke - from the application (Ctrl+Q) or as
// SIGTERM (a service manager), which takes the same way out, or SIGTERM with SIGHUP right after
// it (the session ending), which is one quit.
TEST_F(InsertionOnXvfb, CopiedTextSurvivesTandrosQuitAfterATerminalPaste) {
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(desktop_->display()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    auto manager = std::make_unique<QProcess>();
    manager->setProcessEnvironment(environment);
    manager->start(QStringLiteral(TANDRO_CLIPBOARD_MANAGER), {});
    ASSERT_EQ(readLine(*manager, 10000), "ready");

    struct Case {
        const char* name;
        bool bySignal;
        bool withHangup = false;
    };
    for (const Case& c : {Case{"quit from the application", false}, Case{"SIGTERM", true},
                          Case{"SIGTERM and SIGHUP", true, true}}) {
        SCOPED_TRACE(c.name);
        CatTerminal terminal;
        if (const std::string why = CatTerminal::missing(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(terminal.start(desktop_->display()), "");
        ASSERT_TRUE(test::focusWindow(desktop_->display(), terminal.window()));

        QProcess tandro;
        tandro.setProcessEnvironment(environment);
        QStringList arguments{QStringLiteral("from dictation")};
        if (c.bySignal) arguments.prepend(QStringLiteral("--until-signal"));
        tandro.start(QStringLiteral(TANDRO_PASTE_THEN_QUIT), arguments);
        // The waits run this process's event loop: Tandro reads the user's clipboard, which this
        // process may hold, before it pastes.
        if (c.bySignal) {
            bool posted = false;
            ASSERT_TRUE(waitUntil(
                [&] {
                    while (tandro.canReadLine()) posted = posted || tandro.readLine().trimmed() == "posted";
                    return posted;
                },
                30000));
            const auto pid = static_cast<pid_t>(tandro.processId());
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
            if (c.withHangup) {
                ASSERT_EQ(::kill(pid, SIGHUP), 0);
            }
        }
        ASSERT_TRUE(waitUntil([&] { return tandro.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(tandro.exitStatus(), QProcess::NormalExit) << "ended by the signal, not by its own quit";
        EXPECT_EQ(tandro.exitCode(), 0) << tandro.readAllStandardError().toStdString();
        EXPECT_TRUE(waitUntil([&] { return terminal.received() == "from dictation "; }, 10000))
            << "xterm received: '" << terminal.received() << "'";
        const std::string saved = readLine(*manager, 10000);
        EXPECT_TRUE(saved.rfind("saved ", 0) == 0 && saved != "saved 0")
            << "the clipboard was not handed to the manager: '" << saved << "'; the manager "
            << (manager->state() == QProcess::NotRunning ? "ended with " + std::to_string(manager->exitCode())
                                                         : std::string("runs"))
            << ": " << manager->readAllStandardError().toStdString()
            << "; Tandro said: " << tandro.readAllStandardError().toStdString();
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    }
    // The manager took the user's copy with it: the window copies it again for the tests after.
    stop(manager);
    EXPECT_TRUE(desktop_->reownClipboard());
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// The user dictates into window A, switches to window B right after releasing Right Ctrl, and
// starts a dictation there while A's text is still being recognised. A's text arrives meanwhile:
// A gets it (it is activated for its paste) and B gets the focus back at once - before the
// dictation in B ends - so the dictation begun in B goes into B, and B has the focus at the end.
TEST_F(InsertionOnXvfb, EachDictationGoesToItsOwnWindowAndTheUserKeepsTheFocus) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    test::ScriptedPasteTarget a(desktop_->display(), {"UTF8_STRING"});
    test::ScriptedPasteTarget b(desktop_->display(), {"UTF8_STRING"});
    ASSERT_TRUE(waitUntil([&] { return a.window() != 0 && b.window() != 0; }, 10000));
    ASSERT_TRUE(test::focusWindow(desktop_->display(), a.window()));
    PasteOnlyInsertion insertion(inserter_);
    DictationChain chain(std::make_unique<XInputRawKeyMonitor>(desktop_->display()), insertion);
    FileStorageService storage(chain.defaults, chain.dir / "Documents");
    DictationHistoryService history(storage, chain.defaults, DictationNotifications::shared());
    const int rightCtrl = test::keycodeOf(desktop_->display(), "Control_R");
    ASSERT_NE(rightCtrl, 0);
    auto press = [&](bool down) { chain.setTrigger(desktop_->display(), rightCtrl, down); };

    // The dictation into A.
    press(true);
    chain.scheduler.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return chain.live.starts == 1; }, 5000));
    chain.scheduler.advance(1500ms);
    press(false);
    ASSERT_TRUE(waitUntil([&] { return chain.live.stops == 1; }, 5000));
    // The user clicks into B and presses Right Ctrl there; A's text comes only now.
    ASSERT_TRUE(test::focusWindow(desktop_->display(), b.window()));
    chain.scheduler.advance(300ms);
    press(true);
    chain.live.sessions[0].final("text one");
    ASSERT_TRUE(waitUntil([&] { return a.answers().size() == 1; }, 15000)) << "A got no paste";
    EXPECT_TRUE(waitUntil([&] { return input_.activeWindow() == b.window(); }, 15000))
        << "the focus did not come back to B after A's paste";
    chain.scheduler.advance(500ms);
    ASSERT_TRUE(waitUntil([&] { return chain.live.starts == 2; }, 5000));
    chain.scheduler.advance(1500ms);
    press(false);
    ASSERT_TRUE(waitUntil([&] { return chain.live.stops == 2; }, 5000));
    chain.live.sessions[1].final("text two");

    ASSERT_TRUE(waitUntil([&] { return b.answers().size() == 1 || a.answers().size() == 2; }, 15000));
    EXPECT_EQ(a.answers(), std::vector<std::string>{"text one "});
    EXPECT_EQ(b.answers(), std::vector<std::string>{"text two "});
    ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 15000));
    EXPECT_EQ(input_.activeWindow(), b.window()) << "the focus did not stay in B";
    ASSERT_EQ(history.entries().size(), 2u);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// The user dictates into A and clicks into B; A's text lands in A and the focus comes back to B.
// Within half a second the user clicks back into A and dictates again: that text lands in A too,
// and A keeps the focus. Without a window manager (the focus is set directly) and with one that
// takes the activation requests and names the active window after moving the focus.
TEST_F(InsertionOnXvfb, BackInTheFirstWindowRightAfterItsPasteTheNextTextLandsThere) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    const int rightCtrl = test::keycodeOf(desktop_->display(), "Control_R");
    ASSERT_NE(rightCtrl, 0);
    for (const bool withWindowManager : {false, true}) {
        SCOPED_TRACE(withWindowManager ? "with a window manager" : "without a window manager");
        test::ScriptedPasteTarget a(desktop_->display(), {"UTF8_STRING"});
        test::ScriptedPasteTarget b(desktop_->display(), {"UTF8_STRING"});
        std::unique_ptr<test::ActivatingWindowManager> manager;
        if (withWindowManager) manager = std::make_unique<test::ActivatingWindowManager>(desktop_->display(), 0ms);
        ASSERT_TRUE(waitUntil([&] { return a.window() != 0 && b.window() != 0 && (!manager || manager->ready()); },
                              10000));
        // The user's click into a window.
        auto click = [&](unsigned long window) {
            ASSERT_TRUE(manager ? manager->activateNow(window) : test::focusWindow(desktop_->display(), window));
            ASSERT_TRUE(waitUntil([&] { return input_.activeWindow() == window; }, 10000));
        };
        PasteOnlyInsertion insertion(inserter_);
        DictationChain chain(std::make_unique<XInputRawKeyMonitor>(desktop_->display()), insertion);
        FileStorageService storage(chain.defaults, chain.dir / "Documents");
        DictationHistoryService history(storage, chain.defaults, DictationNotifications::shared());
        auto press = [&](bool down) { chain.setTrigger(desktop_->display(), rightCtrl, down); };
        auto dictate = [&](int n) {
            press(true);
            chain.scheduler.advance(500ms);
            ASSERT_TRUE(waitUntil([&] { return chain.live.starts == n; }, 5000));
            chain.scheduler.advance(1500ms);
            press(false);
            ASSERT_TRUE(waitUntil([&] { return chain.live.stops == n; }, 5000));
        };

        click(a.window());
        dictate(1);
        click(b.window());
        chain.live.sessions[0].final("text one");
        ASSERT_TRUE(waitUntil([&] { return a.answers().size() == 1; }, 15000)) << "A got no paste";
        ASSERT_TRUE(waitUntil([&] { return input_.activeWindow() == b.window(); }, 15000))
            << "the focus did not come back to B";
        QElapsedTimer sinceBack;
        sinceBack.start();
        click(a.window());
        dictate(2);
        RecordProperty(withWindowManager ? "back_in_a_to_second_press_ms_wm" : "back_in_a_to_second_press_ms",
                       std::to_string(sinceBack.elapsed()));
        chain.live.sessions[1].final("text two");
        ASSERT_TRUE(waitUntil([&] { return a.answers().size() == 2 || !b.answers().empty(); }, 15000));
        EXPECT_EQ(a.answers(), (std::vector<std::string>{"text one ", "text two "}));
        EXPECT_EQ(b.answers(), std::vector<std::string>{});
        ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 15000));
        EXPECT_EQ(input_.activeWindow(), a.window()) << "the focus did not stay in A";
        EXPECT_EQ(history.entries().size(), 2u);
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    }
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// The user types in B while a dictation is pasted into A: before the window manager has activated
// A, while A has the focus for the paste, and after the focus is back. Every key reaches B, in the
// order typed, and none reaches A, which gets its paste alone. The window manager acts on each
// activation request only when the test lets it, so the keys are typed in each of those moments.
TEST_F(InsertionOnXvfb, KeysTypedDuringAPasteIntoAnotherWindowAllReachTheUsersWindow) {
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    test::ScriptedPasteTarget a(desktop_->display(), {"UTF8_STRING"});
    test::ScriptedPasteTarget b(desktop_->display(), {"UTF8_STRING"});
    test::ActivatingWindowManager manager(desktop_->display());
    ASSERT_TRUE(waitUntil([&] { return a.window() != 0 && b.window() != 0 && manager.ready(); }, 10000));
    ASSERT_TRUE(manager.activateNow(b.window()));
    ASSERT_TRUE(waitUntil([&] { return input_.activeWindow() == b.window(); }, 10000));
    std::vector<int> letters;
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        letters.push_back(test::keycodeOf(desktop_->display(), name));
        ASSERT_NE(letters.back(), 0);
    }
    auto type = [&](std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i) {
            ASSERT_TRUE(test::fakeKeys(desktop_->display(), {{letters[i], true}, {letters[i], false}}));
        }
    };

    inserter_.insertText("dictated", nullptr, RunningApplication{0, a.window(), "", "", ""});
    ASSERT_TRUE(waitUntil([&] { return manager.pending() == 1; }, 10000)) << "A's activation was not asked for";
    type(0, 2);
    ASSERT_TRUE(manager.grant());
    ASSERT_TRUE(waitUntil([&] { return a.pastesAsked() == 1; }, 15000)) << "A got no paste keystroke";
    ASSERT_TRUE(waitUntil([&] { return manager.pending() == 1; }, 10000)) << "B's activation was not asked for";
    // A has the focus now.
    ASSERT_EQ(input_.activeWindow(), a.window());
    type(2, 2);
    ASSERT_TRUE(manager.grant());
    ASSERT_TRUE(waitUntil([&] { return !inserter_.focusLent(); }, 15000));
    type(4, 2);
    EXPECT_TRUE(waitUntil([&] { return b.otherKeys().size() >= letters.size(); }, 15000)) << b.otherKeys().size();
    EXPECT_EQ(b.otherKeys(), letters);
    EXPECT_EQ(a.otherKeys(), std::vector<int>{});
    ASSERT_TRUE(waitUntil([&] { return a.answers().size() == 1; }, 15000));
    EXPECT_EQ(a.answers()[0], "dictated ");
    EXPECT_EQ(input_.activeWindow(), b.window());
    ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 15000));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

using test::kUserKeyboards;
using test::UserKeyboard;
constexpr const char* kXtestKeyboard = "Virtual core XTEST keyboard";

// The key events a window got, as (keycode, pressed) pairs.
std::vector<std::pair<int, bool>> keyChanges(const test::ScriptedPasteTarget& window) {
    std::vector<std::pair<int, bool>> changes;
    for (const auto& event : window.keyEvents()) changes.emplace_back(event.keycode, event.press);
    return changes;
}

// Whether the server, and its XTest device, hold none of `keys` down.
bool noneDown(const std::string& display, const std::vector<int>& keys) {
    for (const std::vector<int>& down : {test::keysDown(display), test::deviceKeysDown(display, kXtestKeyboard)}) {
        for (const int key : keys) {
            if (std::find(down.begin(), down.end(), key) != down.end()) return false;
        }
    }
    return true;
}

// The user types "qwxz" in B while a dictation is pasted into A: w is pressed while the keys are
// held back (before A has the focus) and released after the focus is back in B; x is typed while
// A has the focus. B gets every key once, in the order typed - w's press too, which the server
// would drop were it posted while w is down - and A gets only its paste; no key is left down,
// neither on the keyboard nor on the XTest device. From either keyboard.
TEST_F(InsertionOnXvfb, AKeyPressedDuringAPasteAndReleasedAfterItArrivesOnceInTheUsersWindow) {
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    const std::string& display = desktop_->display();
    std::vector<int> letters;
    for (const char* name : {"q", "w", "x", "z"}) {
        letters.push_back(test::keycodeOf(display, name));
        ASSERT_NE(letters.back(), 0);
    }
    const int q = letters[0], w = letters[1], x = letters[2], z = letters[3];
    for (const UserKeyboard& keyboard : kUserKeyboards) {
        SCOPED_TRACE(keyboard.name);
        test::ScriptedPasteTarget a(display, {"UTF8_STRING"});
        test::ScriptedPasteTarget b(display, {"UTF8_STRING"});
        test::ActivatingWindowManager manager(display);
        ASSERT_TRUE(waitUntil([&] { return a.window() != 0 && b.window() != 0 && manager.ready(); }, 10000));
        ASSERT_TRUE(manager.activateNow(b.window()));
        ASSERT_TRUE(waitUntil([&] { return input_.activeWindow() == b.window(); }, 10000));
        auto key = [&](int keycode, bool down) { ASSERT_TRUE(keyboard.key(display, keycode, down)); };

        key(q, true);
        key(q, false);
        inserter_.insertText("dictated", nullptr, RunningApplication{0, a.window(), "", "", ""});
        ASSERT_TRUE(waitUntil([&] { return manager.pending() == 1; }, 10000)) << "A's activation was not asked for";
        key(w, true);
        ASSERT_TRUE(manager.grant());
        ASSERT_TRUE(waitUntil([&] { return a.pastesAsked() == 1; }, 15000)) << "A got no paste keystroke";
        ASSERT_TRUE(waitUntil([&] { return manager.pending() == 1; }, 10000)) << "B's activation was not asked for";
        key(x, true);
        key(x, false);
        ASSERT_TRUE(manager.grant());
        ASSERT_TRUE(waitUntil([&] { return !inserter_.focusLent(); }, 15000));
        key(w, false);
        key(z, true);
        key(z, false);

        const std::vector<std::pair<int, bool>> typed{{q, true}, {q, false}, {w, true}, {x, true},
                                                      {x, false}, {w, false}, {z, true}, {z, false}};
        EXPECT_TRUE(waitUntil([&] { return keyChanges(b).size() >= typed.size(); }, 15000)) << keyChanges(b).size();
        EXPECT_EQ(keyChanges(b), typed);
        EXPECT_EQ(a.otherKeys(), std::vector<int>{}) << "a key of the user's went to the paste's window";
        EXPECT_TRUE(waitUntil([&] { return noneDown(display, letters); }, 10000)) << "a key was left down";
        ASSERT_TRUE(waitUntil([&] { return a.answers().size() == 1; }, 15000));
        EXPECT_EQ(a.answers()[0], "dictated ");
        ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 15000));
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    }
    test::focusWindow(display, desktop_->windowId());
}

// The user holds Shift or Ctrl in B and goes on typing there while a dictation is pasted into A.
// A gets the plain paste keystroke (Shift+Insert in a terminal, Ctrl+V elsewhere: never
// Ctrl+Shift+V), and the modifier is still held in B afterwards: B's keys carry it until the user
// lets go, and none after. From either keyboard; no key is left down.
TEST_F(InsertionOnXvfb, AShiftOrCtrlTheUserHoldsStaysHeldAndThePastesWindowGetsThePlainKeystroke) {
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    const std::string& display = desktop_->display();
    constexpr unsigned int shiftMask = 1u << 0;
    constexpr unsigned int controlMask = 1u << 2;
    constexpr unsigned int heldModifiers = shiftMask | controlMask | (1u << 3) | (1u << 6) | (1u << 7);
    struct Case {
        const char* name;
        const char* modifier;
        bool terminal;
        unsigned int pasteState;  // the paste keystroke's modifiers
        unsigned int heldState;   // what B's keys carry while the user holds the modifier
    };
    const Case cases[] = {
        {"Shift held, a terminal: Shift+Insert", "Shift_L", true, shiftMask, shiftMask},
        {"Ctrl held, a Ctrl+V window", "Control_L", false, controlMask, controlMask},
        {"Shift held, a Ctrl+V window", "Shift_L", false, controlMask, shiftMask},
    };
    const int s = test::keycodeOf(display, "s");
    ASSERT_NE(s, 0);
    for (const UserKeyboard& keyboard : kUserKeyboards) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(keyboard.name) + ": " + c.name);
            const int modifier = test::keycodeOf(display, c.modifier);
            ASSERT_NE(modifier, 0);
            test::ScriptedPasteTarget a(display, {"UTF8_STRING"});
            test::ScriptedPasteTarget b(display, {"UTF8_STRING"});
            test::ActivatingWindowManager manager(display);
            ASSERT_TRUE(waitUntil([&] { return a.window() != 0 && b.window() != 0 && manager.ready(); }, 10000));
            if (c.terminal) {
                ASSERT_TRUE(test::setWindowClass(display, a.window(), "xterm", "XTerm"));
            }
            ASSERT_TRUE(manager.activateNow(b.window()));
            ASSERT_TRUE(waitUntil([&] { return input_.activeWindow() == b.window(); }, 10000));
            auto key = [&](int keycode, bool down) { ASSERT_TRUE(keyboard.key(display, keycode, down)); };
            auto typeS = [&] {
                key(s, true);
                key(s, false);
            };

            key(modifier, true);
            typeS();
            inserter_.insertText("dictated", nullptr,
                                 RunningApplication{0, a.window(), "", c.terminal ? "XTerm" : "", c.terminal ? "xterm" : ""});
            ASSERT_TRUE(waitUntil([&] { return manager.pending() == 1; }, 10000));
            ASSERT_TRUE(manager.grant());
            ASSERT_TRUE(waitUntil([&] { return a.pastesAsked() == 1; }, 15000)) << "A got no paste keystroke";
            ASSERT_TRUE(waitUntil([&] { return manager.pending() == 1; }, 10000));
            ASSERT_TRUE(manager.grant());
            ASSERT_TRUE(waitUntil([&] { return !inserter_.focusLent(); }, 15000));
            typeS();
            key(modifier, false);
            typeS();

            std::vector<unsigned int> sStates;
            auto readS = [&] {
                sStates.clear();
                for (const auto& event : b.keyEvents()) {
                    if (event.keycode == s && event.press) sStates.push_back(event.state & heldModifiers);
                }
                return sStates.size() >= 3;
            };
            EXPECT_TRUE(waitUntil(readS, 15000)) << sStates.size();
            EXPECT_EQ(sStates, (std::vector<unsigned int>{c.heldState, c.heldState, 0}));
            std::vector<unsigned int> pasteStates;
            for (const unsigned int state : a.pasteStates()) pasteStates.push_back(state & heldModifiers);
            EXPECT_EQ(pasteStates, std::vector<unsigned int>{c.pasteState});
            for (const auto& event : a.keyEvents()) EXPECT_NE(event.keycode, s) << "the user's key went to A";
            EXPECT_TRUE(waitUntil([&] { return noneDown(display, {s, modifier}); }, 10000)) << "a key was left down";
            ASSERT_TRUE(waitUntil([&] { return a.answers().size() == 1; }, 15000));
            EXPECT_EQ(a.answers()[0], "dictated ");
            ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 15000));
        }
    }
    test::focusWindow(display, desktop_->windowId());
}

// The user closes the window a dictation's text waits for: while the window manager has not yet
// activated it, or before its paste starts. The keyboard is free again at once (Tandro held it for
// the keystroke only), the text is announced as not inserted and is in the history, and the user
// stays in B.
TEST_F(InsertionOnXvfb, ATargetClosedWhileItsTextWaitsFreesTheKeyboardAtOnceAndKeepsTheText) {
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    const std::string& display = desktop_->display();
    for (const bool closedBeforeItsPaste : {false, true}) {
        SCOPED_TRACE(closedBeforeItsPaste ? "closed before its paste starts" : "closed while it is activated");
        test::TempDir dir;
        UserDefaults defaults(dir / "defaults.json");
        FileStorageService storage(defaults, dir / "Documents");
        DictationHistoryService history(storage, defaults, DictationNotifications::shared());
        QSignalSpy notInserted(&DictationNotifications::shared(), &DictationNotifications::notInserted);
        auto a = std::make_unique<test::ScriptedPasteTarget>(display, std::vector<std::string>{"UTF8_STRING"});
        test::ScriptedPasteTarget b(display, {"UTF8_STRING"});
        test::ActivatingWindowManager manager(display);
        ASSERT_TRUE(waitUntil([&] { return a->window() != 0 && b.window() != 0 && manager.ready(); }, 10000));
        ASSERT_TRUE(manager.activateNow(b.window()));
        ASSERT_TRUE(waitUntil([&] { return input_.activeWindow() == b.window(); }, 10000));
        const RunningApplication target{0, a->window(), "", "", ""};

        QElapsedTimer sinceClosed;
        if (closedBeforeItsPaste) {
            a.reset();
            sinceClosed.start();
            inserter_.insertText("for a closed window", nullptr, target);
        } else {
            inserter_.insertText("for a closed window", nullptr, target);
            ASSERT_TRUE(waitUntil([&] { return manager.pending() == 1; }, 10000));
            EXPECT_FALSE(test::KeyboardGrab(display).held()) << "the keyboard is not held for the paste";
            a.reset();
            sinceClosed.start();
        }
        ASSERT_TRUE(waitUntil([&] { return test::KeyboardGrab(display).held(); }, 10000));
        const qint64 freedMs = sinceClosed.elapsed();
        RecordProperty(closedBeforeItsPaste ? "freed_ms_before" : "freed_ms_while", std::to_string(freedMs));
        EXPECT_LT(freedMs, test::scaledWaitMs(300)) << "the keyboard was held after the window was closed";
        ASSERT_TRUE(waitUntil([&] { return notInserted.count() == 1; }, 5000));
        EXPECT_EQ(notInserted.at(0).at(0).toString(), QStringLiteral("for a closed window"));
        ASSERT_EQ(history.entries().size(), 1u);
        EXPECT_EQ(history.entries().front().text, "for a closed window");
        EXPECT_FALSE(inserter_.focusLent());
        EXPECT_EQ(input_.activeWindow(), b.window());
        ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 15000));
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    }
    test::focusWindow(display, desktop_->windowId());
}

// A paste whose target does not read it waits for its bound; meanwhile the user copies a text in
// another application, or selects one (the primary selection, which a terminal paste takes too).
// That copy stays when the paste ends: only what still holds the dictated text is put back.
TEST_F(InsertionOnXvfb, ACopyMadeWhileAPasteWaitsSurvivesTheRestore) {
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    for (const bool primary : {false, true}) {
        SCOPED_TRACE(primary ? "a selection" : "a copy");
        const QClipboard::Mode copied = primary ? QClipboard::Selection : QClipboard::Clipboard;
        // The user's clipboard and selection (the copy of the last round went with its owner).
        QApplication::clipboard()->setText(QStringLiteral("user text"));
        QApplication::clipboard()->setText(QStringLiteral("user selection"), QClipboard::Selection);
        test::ScriptedPasteTarget target(desktop_->display(), {"UTF8_STRING"}, true);
        ASSERT_TRUE(waitUntil([&] { return target.window() != 0; }, 10000));
        // A terminal gets the text on both: its window class says so.
        if (primary) {
            ASSERT_TRUE(test::setWindowClass(desktop_->display(), target.window(), "xterm", "XTerm"));
        }
        ASSERT_TRUE(test::focusWindow(desktop_->display(), target.window()));
        auto front = input_.frontmostApplication();
        ASSERT_TRUE(front.has_value());
        ASSERT_EQ(front->window, target.window());

        const QClipboard::Mode other = primary ? QClipboard::Clipboard : QClipboard::Selection;
        const QString otherBefore = primary ? QStringLiteral("user text") : QStringLiteral("user selection");
        inserter_.insertText("dictated words", nullptr, front);
        ASSERT_EQ(QApplication::clipboard()->text(copied), QStringLiteral("dictated words "));
        test::SelectionCopier copier(desktop_->display(), "copied meanwhile", primary);
        ASSERT_TRUE(waitUntil([&] { return copier.owns(); }, 10000));
        ASSERT_TRUE(inserter_.pasteInProgress());
        ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 30000));
        EXPECT_TRUE(copier.owns()) << "the copy was overwritten";
        EXPECT_EQ(QApplication::clipboard()->text(copied), QStringLiteral("copied meanwhile"));
        // The other one is as it was: put back, or never taken.
        EXPECT_EQ(QApplication::clipboard()->text(other), otherBefore);
    }
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// Tandro quits (SIGTERM) while a text waits behind an earlier paste whose target has not read it:
// the quit ends within its bound, the target gets no keystroke after the signal, and both texts
// are announced as not inserted (the history keeps them so); the quit is logged. With a released
// dictation still being recognised, the quit waits for the recognition and the read within its one
// bound (the process's own exit aside), and keeps the words heard so far as not inserted.
TEST_F(InsertionOnXvfb, AQuitWhileATextWaitsBehindAnUnreadPasteEndsInTimeAndPastesNothingMore) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    for (const bool recognising : {false, true}) {
        SCOPED_TRACE(recognising ? "a recognition running" : "no recognition");
        test::ScriptedPasteTarget target(desktop_->display(), {"UTF8_STRING"}, true);
        ASSERT_TRUE(waitUntil([&] { return target.window() != 0; }, 10000));
        ASSERT_TRUE(test::focusWindow(desktop_->display(), target.window()));
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(desktop_->display()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess tandro;
        tandro.setProcessEnvironment(environment);
        QStringList arguments{QStringLiteral("--until-signal")};
        if (recognising) arguments << QStringLiteral("--recognising");
        arguments << QStringLiteral("first") << QStringLiteral("second");
        tandro.start(QStringLiteral(TANDRO_PASTE_THEN_QUIT), arguments);
        std::string output;
        auto readOutput = [&] {
            output += tandro.readAllStandardOutput().toStdString();
            return output;
        };
        ASSERT_TRUE(waitUntil([&] { return readOutput().find("posted\n") != std::string::npos; }, 30000)) << output;
        ASSERT_TRUE(waitUntil([&] { return target.pastesAsked() == 1; }, 15000));

        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ASSERT_EQ(::kill(static_cast<pid_t>(tandro.processId()), SIGTERM), 0);
        ASSERT_TRUE(waitUntil([&] { return tandro.state() == QProcess::NotRunning; }, 30000));
        const qint64 quitMs = sinceSignal.elapsed();
        RecordProperty(recognising ? "quit_ms_recognising" : "quit_ms", std::to_string(quitMs));
        // A quit that waits for a recognition uses its whole bound, from the signal; after it only
        // the process's own exit, which a busy machine stretches as it does the suite's other waits.
        // A second deadline taken later in the quit (the reads of the pastes given a second of
        // their own) overruns this.
        const auto limit = std::chrono::milliseconds(QuitTeardown::kBound) + test::scaledWait(900ms);
        EXPECT_LT(quitMs, limit.count());
        EXPECT_EQ(tandro.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tandro.exitCode(), 0) << tandro.readAllStandardError().toStdString();
        readOutput();
        EXPECT_NE(output.find("[Dictation] quitting"), std::string::npos) << output;
        EXPECT_NE(output.find("not inserted: second\n"), std::string::npos) << output;
        EXPECT_NE(output.find("not inserted: first\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("not inserted: words heard so far\n") != std::string::npos, recognising) << output;
        EXPECT_EQ(target.pastesAsked(), 1) << "the target got a paste keystroke after the quit began";
    }
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// A clipboard history tool reads every new offer at once; the target reads 3 s after each Ctrl+V.
// The tool's reads count for no paste: the target gets its three texts in order, and the user's
// clipboard is back afterwards.
TEST_F(InsertionOnXvfb, AHistoryToolsReadsLeaveALateTargetItsOwnTexts) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    test::ClipboardHistoryReader tool(desktop_->display());
    test::ScriptedPasteTarget target(desktop_->display(), {"UTF8_STRING"}, false, 3s);
    ASSERT_TRUE(waitUntil([&] { return target.window() != 0 && tool.ready(); }, 10000));
    ASSERT_TRUE(test::focusWindow(desktop_->display(), target.window()));
    auto front = input_.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    ASSERT_EQ(front->window, target.window());
    // The tool has copied what the clipboard held before.
    ASSERT_TRUE(waitUntil([&] { return !tool.copies().empty(); }, 10000));

    inserter_.insertText("first", nullptr, front);
    inserter_.insertText("second", nullptr, front);
    inserter_.insertText("third", nullptr, front);
    ASSERT_TRUE(waitUntil([&] { return target.answers().size() == 3; }, 60000)) << target.answers().size();
    EXPECT_EQ(target.answers(), (std::vector<std::string>{"first ", "second ", "third "}));
    ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 15000));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    // The tool did read the dictated texts as they were offered.
    const auto copies = tool.copies();
    EXPECT_NE(std::find(copies.begin(), copies.end(), "first "), copies.end());
    EXPECT_NE(std::find(copies.begin(), copies.end(), "third "), copies.end());
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

// A target that never reads its paste holds up no dictation into another window: that one lands
// at once, long before the first paste's bound; the user's clipboard comes back after that bound.
TEST_F(InsertionOnXvfb, ATargetThatNeverReadsHoldsUpNoPasteIntoAnotherWindow) {
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == QStringLiteral("user text"); }, 5000));
    test::ScriptedPasteTarget silent(desktop_->display(), {"UTF8_STRING"}, true);
    test::ScriptedPasteTarget other(desktop_->display(), {"UTF8_STRING"});
    ASSERT_TRUE(waitUntil([&] { return silent.window() != 0 && other.window() != 0; }, 10000));
    ASSERT_TRUE(test::focusWindow(desktop_->display(), silent.window()));
    auto silentApp = input_.frontmostApplication();
    ASSERT_TRUE(silentApp.has_value());
    ASSERT_EQ(silentApp->window, silent.window());

    inserter_.insertText("never read", nullptr, silentApp);
    ASSERT_TRUE(waitUntil([&] { return silent.pastesAsked() == 1; }, 15000));
    ASSERT_TRUE(test::focusWindow(desktop_->display(), other.window()));
    auto otherApp = input_.frontmostApplication();
    ASSERT_TRUE(otherApp.has_value());
    QElapsedTimer sinceDictation;
    sinceDictation.start();
    inserter_.insertText("lands at once", nullptr, otherApp);
    ASSERT_TRUE(waitUntil([&] { return other.answers().size() == 1; }, 15000));
    const qint64 landedMs = sinceDictation.elapsed();
    RecordProperty("landed_ms", std::to_string(landedMs));
    EXPECT_LT(landedMs, test::scaledWaitMs(1000)) << "the paste waited for the other window's read";
    EXPECT_EQ(other.answers()[0], "lands at once ");
    EXPECT_TRUE(inserter_.pasteInProgress()) << "the user's clipboard came back before the first paste's bound";
    ASSERT_TRUE(waitUntil([&] { return !inserter_.pasteInProgress(); }, 30000));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("user text"));
    EXPECT_TRUE(silent.answers().empty());
    test::focusWindow(desktop_->display(), desktop_->windowId());
}

}  // namespace
}  // namespace tandro
