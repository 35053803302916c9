#include "dictation/dictation_panel.h"

#include "core/design/palette.h"
#include "dictation/all_desktops_window.h"
#include "dictation/dictation_bubble_view.h"
#include "dictation/dictation_service.h"
#include "pipeline/model_download_state.h"
#include "pipeline/transcription_error.h"
#include "pipeline/transcription_service.h"
#include "platform/defaults/user_defaults.h"
#include "platform/speech_recognition/speech_recognizer.h"
#include "tests/dictation/dictation_fakes.h"
#include "tests/dictation/fake_fn_key_source.h"
#include "tests/dictation/manual_main_scheduler.h"
#include "tests/pipeline/no_speech_engine.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/save_render.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"
#include "tests/support/xvfb_server.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>
#include <functional>
#include <utility>

// Xlib last: its macros (None, Bool, Status, ...) clash with Qt and GoogleTest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tandro {
namespace {

using namespace std::chrono_literals;

void saveRender(const QImage& image, const QString& name) {
    test::saveRenderIn(QStringLiteral("dictation-renders"), image, name);
}

// A mouse event at a screen position (the widget may move under the pointer).
void sendMouse(QWidget* widget, QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(widget->mapFromGlobal(global)), QPointF(global), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A dictation service over fake keys, live transcription and text insertion, on a
// manual clock; the focus lookup runs at once.
struct FakeDictation {
    explicit FakeDictation(UserDefaults& defaults) : service(dependencies(defaults)) {}

    test::ManualMainScheduler scheduler;
    test::FakeFnKeySource::Record tap, global, local;
    test::FakeLiveTranscription live;
    test::FakeTextInsertion insertion;
    DictationService service;

private:
    DictationService::Dependencies dependencies(UserDefaults& defaults) {
        DictationService::Dependencies deps;
        deps.monitor = std::make_unique<GlobalHotkeyMonitor>(test::fakeSources(tap, global, local), scheduler);
        deps.live = &live;
        deps.insertion = &insertion;
        deps.scheduler = &scheduler;
        deps.defaults = &defaults;
        deps.track = [](const std::string&, const nlohmann::json&) {};
        deps.playSound = [] {};
        deps.runLookup = [](std::function<void()> work) { work(); };
        return deps;
    }
};

class DictationPanelTest : public ::testing::Test {
protected:
    QRect work() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    QApplication& app = test::qtApp();  // before any widget
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
};

TEST_F(DictationPanelTest, AFloatingNeverFocusedWindowFlushWithTheWorkAreasBottomRightCorner) {
    DictationPanel panel(defaults, QGuiApplication::primaryScreen());
    const Qt::WindowFlags flags = panel.windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus}) {
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    }
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(panel.focusPolicy(), Qt::NoFocus);

    EXPECT_EQ(panel.geometry(), QRect(work().right() + 1 - 96, work().bottom() + 1 - 96, 96, 96));
    // The 48-point bubble stands 24 points in from the right and bottom edges.
    const QRectF bubble = panel.bubbleView()->bubbleRect().translated(panel.pos());
    EXPECT_EQ(bubble.right(), work().right() + 1 - 24);
    EXPECT_EQ(bubble.bottom(), work().bottom() + 1 - 24);

    DictationPanel unplaced(defaults, nullptr);
    EXPECT_EQ(unplaced.pos(), QPoint(0, 0));
}

TEST_F(DictationPanelTest, ShownForEveryStateButIdleUnlessTheUserTurnedTheBubbleOff) {
    const struct {
        const char* name;
        std::function<void(UserDefaults&)> set;
        bool shown;
    } cases[] = {
        {"absent", [](UserDefaults& d) { d.remove(DictationPanel::kShowBubbleKey); }, true},
        {"true", [](UserDefaults& d) { d.setBool(DictationPanel::kShowBubbleKey, true); }, true},
        {"false", [](UserDefaults& d) { d.setBool(DictationPanel::kShowBubbleKey, false); }, false},
        {"not a Boolean", [](UserDefaults& d) { d.setString(DictationPanel::kShowBubbleKey, "no"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(defaults);
        DictationPanel panel(defaults, QGuiApplication::primaryScreen());
        for (const DictationState& state : {DictationState::listening(), DictationState::processing(),
                                            DictationState::polishing(), DictationState::error("x")}) {
            panel.followState(state);
            EXPECT_EQ(panel.isVisible(), c.shown) << toString(state);
            EXPECT_EQ(panel.bubbleView()->state(), state);
        }
        panel.followState(DictationState::idle());
        EXPECT_FALSE(panel.isVisible());
    }

    // Turned off while shown: left on screen until idle orders it out.
    defaults.remove(DictationPanel::kShowBubbleKey);
    DictationPanel panel(defaults, QGuiApplication::primaryScreen());
    panel.followState(DictationState::listening());
    defaults.setBool(DictationPanel::kShowBubbleKey, false);
    panel.followState(DictationState::processing());
    EXPECT_TRUE(panel.isVisible());
    panel.followState(DictationState::idle());
    EXPECT_FALSE(panel.isVisible());
    panel.followState(DictationState::listening());
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(DictationPanelTest, TheFailureNoteFitsInTheWindowOnScreenWhileTheBubbleStaysPut) {
    auto now = std::chrono::steady_clock::time_point{} + 100s;
    DictationPanel panel(defaults, QGuiApplication::primaryScreen());
    DictationBubbleView* view = panel.bubbleView();
    view->setClock([&] { return now; });
    const QRect square = panel.geometry();
    const QPointF bubbleCentre = view->bubbleRect().center() + panel.pos();

    panel.followState(DictationState::error("The microphone is busy"));
    now += 300ms;
    view->refresh();
    const QRectF note = view->tooltipRect().translated(panel.squareOrigin());
    EXPECT_TRUE(QRectF(panel.geometry()).contains(note));
    EXPECT_TRUE(QRectF(work()).contains(note));
    EXPECT_GT(panel.height(), 96);
    EXPECT_EQ(view->bubbleRect().center() + panel.pos(), bubbleCentre);
    EXPECT_EQ(view->geometry(), panel.rect());

    // What the window shows holds the note's dark box.
    QImage image(panel.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    panel.render(&image);
    const QPoint inNote = (note.topLeft() - QPointF(panel.pos()) + QPointF(4, note.height() / 2)).toPoint();
    EXPECT_EQ(image.pixelColor(inNote), Palette::textPrimary().resolve(view));
    saveRender(image, "panel-error");

    panel.followState(DictationState::listening());
    now += 300ms;
    view->refresh();
    EXPECT_EQ(panel.geometry(), square);
}

TEST_F(DictationPanelTest, ATapOnTheBubbleIsReportedAndADragMovesThePanelForGood) {
    DictationPanel panel(defaults, QGuiApplication::primaryScreen());
    panel.followState(DictationState::listening());
    DictationBubbleView* view = panel.bubbleView();
    int taps = 0;
    QObject::connect(&panel, &DictationPanel::tapped, [&] { ++taps; });

    const QPoint centre = view->bubbleRect().center().toPoint();
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_EQ(taps, 1);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));  // outside the circle
    EXPECT_EQ(taps, 1);

    const QPoint before = panel.pos();
    const QPoint pointer = view->mapToGlobal(centre);
    sendMouse(view, QEvent::MouseButtonPress, pointer, Qt::LeftButton);
    sendMouse(view, QEvent::MouseMove, pointer + QPoint(-40, -30), Qt::LeftButton);
    sendMouse(view, QEvent::MouseMove, pointer + QPoint(-100, -70), Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, pointer + QPoint(-100, -70), Qt::NoButton);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(panel.pos(), before + QPoint(-100, -70));

    panel.followState(DictationState::idle());
    panel.followState(DictationState::processing());
    EXPECT_EQ(panel.pos(), before + QPoint(-100, -70));
}

TEST_F(DictationPanelTest, AttachedToTheServiceItFollowsItsStateAndATapStartsOrStopsDictation) {
    FakeDictation dictation(defaults);
    test::ManualMainScheduler& scheduler = dictation.scheduler;
    test::FakeLiveTranscription& live = dictation.live;
    DictationService& service = dictation.service;

    DictationPanel panel(defaults, QGuiApplication::primaryScreen());
    panel.attach(service);
    EXPECT_FALSE(panel.isVisible());

    emit panel.bubbleView()->tapped();  // idle: start
    EXPECT_EQ(live.starts, 1);
    EXPECT_TRUE(service.state().is(DictationState::Case::listening));
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.bubbleView()->state(), service.state());

    emit panel.bubbleView()->tapped();  // listening: stop
    EXPECT_EQ(live.stops, 1);
    EXPECT_FALSE(service.state().is(DictationState::Case::listening));

    scheduler.advance(DictationService::processingWatchdog + 10ms);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(service.state().is(DictationState::Case::idle));
    EXPECT_FALSE(panel.isVisible());
}

// Dictation started before the speech model is on this computer: the bubble says
// the model is downloading and how far, says so when it failed, and once the
// model is there the next gesture dictates. The download state is the real one;
// the model store lies in the test's folder and the hub is out of reach.
TEST_F(DictationPanelTest, AStartWithoutTheSpeechModelShowsTheDownloadAndTheNextGestureWorksOnceItIsThere) {
    test::ScopedEnv hub("TANDRO_HUB_ENDPOINT", "http://127.0.0.1:1");
    test::ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    bool tinyOnDisk = false;
    TranscriptionService transcription({[](const std::string&) { return std::make_shared<test::NoSpeechEngine>(); }, &defaults,
                                        &SpeechRecognizer::shared(), nullptr,
                                        [&](WhisperModelType model) {
                                            return model == WhisperModelType::tiny && tinyOnDisk;
                                        }});
    // The back-off's next attempt runs when the test says so.
    std::function<void()> nextAttempt;
    ModelDownloadState::Timing timing;
    timing.schedule = [&](std::chrono::milliseconds, std::function<void()> work) { nextAttempt = std::move(work); };
    ModelDownloadState downloads(transcription, defaults, timing);
    ASSERT_EQ(downloads.modelInUse(), WhisperModelType::tiny);

    FakeDictation dictation(defaults);
    test::ManualMainScheduler& scheduler = dictation.scheduler;
    test::FakeLiveTranscription& live = dictation.live;
    DictationService& service = dictation.service;
    DictationPanel panel(defaults, QGuiApplication::primaryScreen());
    panel.attach(service);
    panel.followModelDownloads(downloads);
    const auto gesture = [&] {
        service.handleDoubleTap();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    const auto settle = [&] {
        return test::processEventsUntil([&] { return !downloads.pendingModel(); }, std::chrono::seconds(30));
    };
    const std::string downloadingText =
        TranscriptionError::description(TranscriptionError::Code::modelDownloading).toStdString();

    // The start fails before the download is under way, then the download starts
    // and fails: the bubble says what happens and why.
    live.failToStart = downloadingText;
    gesture();
    ASSERT_TRUE(service.state().is(DictationState::Case::error));
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.bubbleView()->noteText(), "No speech model is on this computer yet.");
    downloads.ensureModel(WhisperModelType::tiny);
    EXPECT_EQ(panel.bubbleView()->noteText(), "Downloading the speech model\u2026 0 %");
    ASSERT_TRUE(settle());
    EXPECT_EQ(panel.bubbleView()->noteText(), "Download failed. Check your connection.");

    // A gesture while the back-off runs starts no attempt of its own; the back-off's
    // next attempt does. The engine of the model is loaded now, so the download
    // completes without the hub; the model is on disk when it ends.
    transcription.pipeline(WhisperModelType::tiny);
    gesture();
    downloads.ensureModel(WhisperModelType::tiny);
    EXPECT_EQ(panel.bubbleView()->noteText(), "Download failed. Check your connection.");
    ASSERT_TRUE(nextAttempt);
    std::exchange(nextAttempt, nullptr)();
    EXPECT_EQ(panel.bubbleView()->noteText(), "Downloading the speech model\u2026 0 %");
    tinyOnDisk = true;
    ASSERT_TRUE(settle());
    EXPECT_EQ(panel.bubbleView()->noteText(), "The speech model is ready. Try again.");
    EXPECT_TRUE(service.state().is(DictationState::Case::error));

    // The next gesture starts dictation.
    live.failToStart.reset();
    const int starts = live.starts;
    gesture();
    EXPECT_EQ(live.starts, starts + 1);
    EXPECT_TRUE(service.state().is(DictationState::Case::listening));

    // Any other start failure shows its own words.
    gesture();  // stop
    live.failToStart = "Speech recognizer is not available on this device.";
    scheduler.advance(DictationService::processingWatchdog + 10ms);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    gesture();
    ASSERT_TRUE(service.state().is(DictationState::Case::error));
    EXPECT_EQ(panel.bubbleView()->noteText(), QString::fromStdString(service.state().message));
    EXPECT_NE(panel.bubbleView()->noteText(), "Microphone unavailable");
}

// ---------------------------------------------------------------------------
// On a real X server: the panel never takes the focus from the window the
// user is typing in, not when shown, not when clicked, not when asked to.

// The X server's idea of the focused window.
unsigned long xFocus(Display* display) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
}

// Lets every X event caused so far reach Qt.
void settleX(Display* display) {
    for (int i = 0; i < 5; ++i) {
        XSync(display, False);
        QCoreApplication::processEvents();
    }
}

// Runs in the child process on the Xvfb display (see below).
TEST(DictationPanelOnX11, DISABLED_ChildSide) {
    test::qtApp();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    Display* display = x11->display();

    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");

    // The application the user is typing in.
    QWidget editor;
    editor.setWindowTitle("editor");
    auto* field = new QLineEdit(&editor);
    (new QVBoxLayout(&editor))->addWidget(field);
    editor.setGeometry(100, 100, 300, 80);
    editor.show();
    ASSERT_TRUE(test::processEventsUntil([&] { return editor.windowHandle()->isExposed(); }));
    editor.activateWindow();
    field->setFocus();
    ASSERT_TRUE(test::processEventsUntil([&] { return editor.isActiveWindow() && field->hasFocus(); }));
    const unsigned long editorWindow = editor.winId();
    settleX(display);
    ASSERT_EQ(xFocus(display), editorWindow);

    DictationPanel panel(defaults, QGuiApplication::primaryScreen());
    int taps = 0;
    QObject::connect(&panel, &DictationPanel::tapped, [&] { ++taps; });
    panel.followState(DictationState::listening());
    ASSERT_TRUE(test::processEventsUntil([&] { return panel.windowHandle()->isExposed(); }));
    settleX(display);

    const auto expectEditorKeepsFocus = [&](const char* when) {
        EXPECT_EQ(xFocus(display), editorWindow) << when;
        EXPECT_EQ(QGuiApplication::focusWindow(), editor.windowHandle()) << when;
        EXPECT_TRUE(field->hasFocus()) << when;
        EXPECT_FALSE(panel.isActiveWindow()) << when;
    };
    expectEditorKeepsFocus("after showing");

    // The window manager is told the panel takes no input, and that it belongs
    // on every workspace.
    XWMHints* hints = XGetWMHints(display, panel.winId());
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE(hints->flags & InputHint);
    EXPECT_EQ(hints->input, False);
    XFree(hints);
    EXPECT_EQ(storedDesktopOf(&panel), 0xFFFFFFFFl);

    // A real click on the bubble.
    const QPoint centre = panel.mapToGlobal(panel.bubbleView()->bubbleRect().center().toPoint());
    XTestFakeMotionEvent(display, -1, centre.x(), centre.y(), 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    ASSERT_TRUE(test::processEventsUntil([&] { return taps == 1; }));
    settleX(display);
    expectEditorKeepsFocus("after a click on the bubble");

    panel.activateWindow();
    settleX(display);
    expectEditorKeepsFocus("after asking the panel to activate");
}

TEST(DictationPanelOnX11, NeverTakesTheFocusFromTheWindowBeingTypedIn) {
    // Skipped only on a machine without Xvfb: one that does not come up fails the test.
    test::XvfbServer server;
    if (server.missing()) GTEST_SKIP() << server.failure();
    ASSERT_TRUE(server.up()) << server.failure();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromStdString(server.display()));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=DictationPanelOnX11.DISABLED_ChildSide"});
    const bool finished = child.waitForFinished(test::scaledWaitMs(120000));
    const QString output = QString::fromLocal8Bit(child.readAll());

    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

}  // namespace
}  // namespace tandro
