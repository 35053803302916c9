#include "dictation/text_inserter.h"

#include "core/file_storage_service.h"
#include "dictation/dictation_history_service.h"
#include "dictation/dictation_notifications.h"
#include "dictation/dictation_service.h"
#include "platform/defaults/user_defaults.h"
#include "tests/dictation/dictation_fakes.h"
#include "tests/dictation/manual_main_scheduler.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace tandro {
namespace {

using namespace std::chrono_literals;

// The quit's bound in these tests, as the application's.
constexpr std::chrono::milliseconds kQuitBound = 3s;

class FakeAccess : public AccessibilityAccess {
public:
    bool isTrusted() const override { return trusted; }
    std::shared_ptr<AccessibleElement> focusedElement(int preferredProcess) override {
        lastPreferredProcess = preferredProcess;
        return focused;
    }
    bool openSettings() override {
        ++settingsOpened;
        return true;
    }

    bool trusted = true;
    std::shared_ptr<AccessibleElement> focused;
    int lastPreferredProcess = -1;
    int settingsOpened = 0;
};

// Records each keystroke with the clipboard text it would paste. An activation lands at once, or,
// when the test holds it, once the test lets it. The focus changes it makes (and the user's, as
// the test makes them) are reported as a server reports them to a client watching the windows.
// The user's keys go to the focused window, or are held while the inserter holds them.
class FakeInput : public InputSynthesis {
public:
    std::optional<RunningApplication> frontmostApplication() override { return frontmost; }
    bool isActive(const RunningApplication& app) override { return frontmost && *frontmost == app; }
    void activate(const RunningApplication& app) override {
        activations.push_back(app.bundleIdentifier);
        steps.push_back("activate " + app.bundleIdentifier);
        if (holdActivations) {
            pendingActivation = app;
        } else {
            moveFocus(app);
        }
    }
    void landActivation() {
        if (pendingActivation) moveFocus(*pendingActivation);
        pendingActivation.reset();
    }
    // The focus moves to `app` (the window manager's doing, or the user's click): the server
    // reports it, and the active window reads so.
    void moveFocus(const RunningApplication& app) {
        frontmost = app;
        entered.push_back(app.window);
    }
    bool postPasteKeystroke(PasteShortcut shortcut) override {
        if (!postWorks) return false;
        pasted.push_back(QGuiApplication::clipboard()->text().toStdString());
        into.push_back(frontmost ? frontmost->bundleIdentifier : "");
        shortcuts.push_back(shortcut);
        steps.push_back("keystroke into " + into.back() + (holding ? " (keys held)" : ""));
        return true;
    }

    bool keyboardGrabbedByAnotherClient() override { return grabbed; }
    bool mayBecomeActive(const RunningApplication& app) override { return closed.count(app.window) == 0; }

    void watchFocus(unsigned long window) override { watched.insert(window); }
    void unwatchFocus(unsigned long window) override { watched.erase(window); }
    std::vector<unsigned long> focusEntered() override {
        std::vector<unsigned long> seen;
        for (const unsigned long window : entered) {
            if (watched.count(window)) seen.push_back(window);
        }
        entered.clear();
        return seen;
    }
    bool holdUserKeys() override {
        holding = true;
        steps.push_back("hold keys");
        return true;
    }
    int releaseUserKeys(bool deliver) override {
        const std::string where = frontmost ? frontmost->bundleIdentifier : "";
        steps.push_back(deliver ? "give keys to " + where : "drop keys");
        if (deliver) typed[where] += held;
        const int count = static_cast<int>(held.size());
        held.clear();
        holding = false;
        return count;
    }
    // The keys held so far go to the focused window unless that is `window`.
    bool passHeldKeys(unsigned long window) override {
        if (!holding || held.empty() || (frontmost && frontmost->window == window)) return false;
        typed[frontmost ? frontmost->bundleIdentifier : ""] += held;
        held.clear();
        return true;
    }
    // The user types `key`: into the focused window, or held back.
    void type(char key) {
        if (holding) {
            held += key;
        } else {
            typed[frontmost ? frontmost->bundleIdentifier : ""] += key;
        }
    }

    std::optional<RunningApplication> frontmost;
    bool grabbed = false;
    // The windows the user has closed.
    std::set<unsigned long> closed;
    bool holdActivations = false;
    std::optional<RunningApplication> pendingActivation;
    std::vector<std::string> activations;
    std::vector<std::string> pasted;
    // The application each keystroke went to.
    std::vector<std::string> into;
    std::vector<PasteShortcut> shortcuts;
    bool postWorks = true;
    // The windows the focus entered, not yet read; those watched.
    std::vector<unsigned long> entered;
    std::set<unsigned long> watched;
    bool holding = false;
    std::string held;
    // What the user typed, by the application it reached.
    std::map<std::string, std::string> typed;
    // Activations, keystrokes and the holding of keys, in order.
    std::vector<std::string> steps;
};

// The readers of the clipboard, as the test makes them ask.
class FakeReads : public ClipboardReads {
public:
    void serve(Answer answer, std::function<void()> answered) override {
        answer_ = std::move(answer);
        answered_ = std::move(answered);
    }
    void stop() override {
        answer_ = nullptr;
        answered_ = nullptr;
    }
    bool serving() const { return static_cast<bool>(answer_); }
    // The clipboard manager is asked to keep the clipboard: what the clipboard held then.
    bool handOverToManager(std::chrono::milliseconds) override {
        handedOver.push_back(QGuiApplication::clipboard()->text().toStdString());
        return true;
    }
    std::vector<std::string> handedOver;

    // A window of the application `window` (and process `processId`) asks for the clipboard, or
    // the primary selection: answers what it gets, the text meant for it or what the clipboard
    // holds.
    std::string read(unsigned long window = 0x100, int processId = 0, bool primary = false) {
        const QClipboard::Mode mode = primary ? QClipboard::Selection : QClipboard::Clipboard;
        const std::string held = QGuiApplication::clipboard()->text(mode).toStdString();
        if (!answer_) return held;
        const Request request(window, processId, primary);
        const std::optional<std::string> text = answer_(request);
        if (!text) return held;
        // The inserter may stop serving from inside the call.
        if (auto told = answered_) told();
        return *text;
    }

private:
    class Request : public ClipboardRequest {
    public:
        Request(unsigned long window, int processId, bool primary)
            : window_(window), processId_(processId), primary_(primary) {}
        bool primary() const override { return primary_; }
        bool comesFrom(unsigned long window, int processId) const override {
            return (window == 0 && processId == 0) || window == window_ || (processId != 0 && processId == processId_);
        }

    private:
        unsigned long window_;
        int processId_;
        bool primary_;
    };

    Answer answer_;
    std::function<void()> answered_;
};

class TextInserterTest : public ::testing::Test {
protected:
    TextInserterTest() {
        test::qtApp();
        clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        input.frontmost = RunningApplication{7, 0x100, "terminal", "", ""};
    }
    ~TextInserterTest() override { clipboard->clear(); }

    // The user's clipboard: text, rich text, an image, files and a private format.
    void fillClipboard() {
        auto* data = new QMimeData;
        data->setText(QStringLiteral("user text"));
        data->setHtml(QStringLiteral("<b>user</b> text"));
        QImage image(4, 3, QImage::Format_ARGB32);
        image.fill(Qt::red);
        data->setImageData(image);
        data->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/report.pdf"))});
        data->setData(QStringLiteral("application/x-tandro-test"), QByteArray("\x00\x01\x02", 3));
        clipboard->setMimeData(data);
        before = TextInserter::copyOf(clipboard->mimeData());
    }

    void expectClipboardAsBefore() {
        const QMimeData* now = clipboard->mimeData();
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->formats(), before->formats());
        for (const QString& format : before->formats()) {
            EXPECT_EQ(now->data(format), before->data(format)) << format.toStdString();
        }
        EXPECT_TRUE(now->hasImage());
    }

    FakeAccess access;
    FakeInput input;
    test::ManualMainScheduler scheduler;
    QClipboard* clipboard = nullptr;
    std::unique_ptr<QMimeData> before;
    FakeReads reads;
    TextInserter inserter{{&access, &input, nullptr, &scheduler, nullptr, &reads}};
};

TEST_F(TextInserterTest, AWorkingElementTakesTheTextWithATrailingSpaceAndNothingIsPasted) {
    fillClipboard();
    QSignalSpy committed(&DictationNotifications::shared(), &DictationNotifications::committed);
    auto element = std::make_shared<test::FakeElement>("field");
    inserter.insertText("hello world", element, input.frontmost);
    EXPECT_EQ(element->contents, "hello world ");
    ASSERT_EQ(committed.count(), 1);
    EXPECT_EQ(committed.at(0).at(0).toString(), QStringLiteral("hello world"));
    EXPECT_TRUE(input.pasted.empty());
    EXPECT_FALSE(inserter.pasteInProgress());
    expectClipboardAsBefore();
}

TEST_F(TextInserterTest, ARefusingElementFallsBackToAPasteThatRestoresEveryClipboardFormat) {
    fillClipboard();
    QSignalSpy committed(&DictationNotifications::shared(), &DictationNotifications::committed);
    auto element = std::make_shared<test::FakeElement>("label", false);
    inserter.insertText("hello", element, input.frontmost);
    EXPECT_EQ(committed.count(), 1);
    EXPECT_THAT(input.pasted, ::testing::ElementsAre("hello "));
    EXPECT_EQ(clipboard->text(), QStringLiteral("hello "));
    // A clipboard history tool copies each new offer: it gets what the clipboard holds, and the
    // paste still waits for its target.
    EXPECT_EQ(reads.read(0x900), "hello ");
    EXPECT_TRUE(inserter.pasteInProgress());
    EXPECT_EQ(reads.read(), "hello ");
    expectClipboardAsBefore();
    EXPECT_FALSE(inserter.pasteInProgress());
}

TEST_F(TextInserterTest, AnEmptyClipboardIsEmptyAgainAfterThePaste) {
    inserter.paste("words ", std::nullopt);
    reads.read();
    ASSERT_EQ(input.pasted.size(), 1u);
    const QMimeData* after = clipboard->mimeData();
    EXPECT_TRUE(after == nullptr || after->formats().isEmpty());
}

// A paste into a window the user has left: the target gets the focus for the keystroke once the
// window manager has activated it, and the user's window gets it back right after. Meanwhile the
// user's window is named the active one, so that a dictation begun then goes there. A target that
// never becomes active gets no keystroke, which would go to another window: its text is announced.
TEST_F(TextInserterTest, AnInactiveTargetGetsTheKeystrokeOnceActiveAndTheUserKeepsTheFocus) {
    fillClipboard();
    QSignalSpy notInserted(&DictationNotifications::shared(), &DictationNotifications::notInserted);
    const RunningApplication editor{9, 0x200, "editor", "", ""};
    const RunningApplication user = *input.frontmost;
    input.holdActivations = true;
    inserter.paste("text ", editor);
    EXPECT_THAT(input.activations, ::testing::ElementsAre("editor"));
    scheduler.advance(500ms);
    EXPECT_TRUE(input.pasted.empty());
    input.landActivation();
    EXPECT_EQ(inserter.frontmostApplication(), user);
    scheduler.advance(TextInserter::activationPoll);
    EXPECT_THAT(input.into, ::testing::ElementsAre("editor"));
    EXPECT_THAT(input.activations, ::testing::ElementsAre("editor", "terminal"));
    EXPECT_EQ(inserter.frontmostApplication(), user);
    // The element focused now is the editor's, not one in the user's window.
    access.focused = std::make_shared<test::FakeElement>("editor field");
    EXPECT_EQ(inserter.focusedElement(), nullptr);
    input.landActivation();
    EXPECT_EQ(input.frontmost, user);
    EXPECT_EQ(reads.read(0x200), "text ");
    expectClipboardAsBefore();

    // The active application gets it at once, and keeps the focus.
    input.holdActivations = false;
    input.frontmost = editor;
    inserter.paste("again ", editor);
    EXPECT_EQ(input.activations.size(), 2u);
    EXPECT_THAT(input.into, ::testing::ElementsAre("editor", "editor"));
    EXPECT_EQ(reads.read(0x200), "again ");

    // A target whose window never becomes active (it was closed).
    input.frontmost = user;
    input.holdActivations = true;
    inserter.paste("lost ", editor);
    scheduler.advance(TextInserter::activationBound - TextInserter::activationPoll);
    EXPECT_TRUE(inserter.pasteInProgress());
    scheduler.advance(TextInserter::activationPoll);
    EXPECT_EQ(input.pasted.size(), 2u);
    ASSERT_EQ(notInserted.count(), 1);
    EXPECT_EQ(notInserted.at(0).at(0).toString(), QStringLiteral("lost"));
    EXPECT_FALSE(inserter.pasteInProgress());
    EXPECT_EQ(inserter.frontmostApplication(), user);
    expectClipboardAsBefore();
}

// Pastes into one window go in turn: the next waits for that window's read of the one before, or
// for that one's bound, so a target that reads late gets each paste's own text in order, also a
// read that comes after the bound. Another client's read (a clipboard history tool's) gets what
// the clipboard holds and counts for no paste; a window of the target's process counts as the
// target. The user's clipboard saved before the first comes back once, after the last.
TEST_F(TextInserterTest, PastesIntoOneWindowGoInTurnAndOnlyItsReadsCount) {
    fillClipboard();
    int clipboardChanges = 0;
    auto counter = QObject::connect(clipboard, &QClipboard::changed, [&](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) ++clipboardChanges;
    });
    inserter.paste("first ", input.frontmost);
    inserter.paste("second ", input.frontmost);
    inserter.paste("third ", input.frontmost);
    EXPECT_THAT(input.pasted, ::testing::ElementsAre("first "));
    EXPECT_EQ(reads.read(0x900), "first ");
    scheduler.advance(3s);
    EXPECT_THAT(input.pasted, ::testing::ElementsAre("first "));
    EXPECT_EQ(reads.read(), "first ");
    EXPECT_THAT(input.pasted, ::testing::ElementsAre("first ", "second "));
    EXPECT_EQ(reads.read(0x900), "second ");
    EXPECT_EQ(reads.read(0x700, 7), "second ");
    EXPECT_THAT(input.pasted, ::testing::ElementsAre("first ", "second ", "third "));
    // The bound counts from the last keystroke.
    scheduler.advance(TextInserter::readBound - 1ms);
    EXPECT_TRUE(inserter.pasteInProgress());
    EXPECT_EQ(clipboard->text(), QStringLiteral("third "));
    EXPECT_EQ(reads.read(), "third ");
    EXPECT_FALSE(inserter.pasteInProgress());
    expectClipboardAsBefore();
    // Three texts and the user's clipboard once: never the user's in between.
    EXPECT_EQ(clipboardChanges, 4);
    QObject::disconnect(counter);

    // A target that does not read in time: each paste has its bound, then the next goes; the
    // late reads get the texts in order.
    fillClipboard();
    inserter.paste("one ", input.frontmost);
    inserter.paste("two ", input.frontmost);
    scheduler.advance(TextInserter::readBound - 1ms);
    EXPECT_EQ(input.pasted.size(), 4u);
    scheduler.advance(1ms);
    EXPECT_EQ(input.pasted.back(), "two ");
    EXPECT_EQ(reads.read(), "one ");
    EXPECT_TRUE(inserter.pasteInProgress());
    EXPECT_EQ(reads.read(), "two ");
    EXPECT_FALSE(inserter.pasteInProgress());
    expectClipboardAsBefore();
}

// A paste into another window never waits for a target that has not read: each window's read
// gets its own text whenever it comes, and the user's clipboard comes back after the last read,
// or after the bound of a target that never reads.
TEST_F(TextInserterTest, APasteIntoAnotherWindowDoesNotWaitForAnUnreadOne) {
    const RunningApplication a = *input.frontmost;
    const RunningApplication b{9, 0x200, "editor", "", ""};
    for (const bool aReads : {true, false}) {
        SCOPED_TRACE(aReads ? "the first target reads late" : "the first target never reads");
        fillClipboard();
        input.frontmost = a;
        input.pasted.clear();
        input.into.clear();
        inserter.paste("for a ", a);
        input.frontmost = b;
        inserter.paste("for b ", b);
        EXPECT_THAT(input.pasted, ::testing::ElementsAre("for a ", "for b "));
        EXPECT_THAT(input.into, ::testing::ElementsAre("terminal", "editor"));
        EXPECT_EQ(reads.read(0x200), "for b ");
        EXPECT_TRUE(inserter.pasteInProgress());
        if (aReads) {
            scheduler.advance(3s);
            EXPECT_EQ(reads.read(0x100), "for a ");
        } else {
            scheduler.advance(TextInserter::readBound - 1ms);
            EXPECT_TRUE(inserter.pasteInProgress());
            scheduler.advance(1ms);
        }
        EXPECT_FALSE(inserter.pasteInProgress());
        expectClipboardAsBefore();
    }
}

TEST_F(TextInserterTest, TheFocusedElementIsLookedForInTheFrontmostApplicationFirst) {
    access.focused = std::make_shared<test::FakeElement>("field");
    EXPECT_EQ(inserter.focusedElement(), access.focused);
    EXPECT_EQ(access.lastPreferredProcess, 7);
}

TEST_F(TextInserterTest, AccessibilitySettingsOpenOnlyWhenAccessIsMissing) {
    inserter.requestAccessibilityPermission();
    scheduler.advance(1s);
    EXPECT_EQ(access.settingsOpened, 0);

    access.trusted = false;
    inserter.requestAccessibilityPermission();
    scheduler.advance(499ms);
    EXPECT_EQ(access.settingsOpened, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(access.settingsOpened, 1);
}

// Terminals are told by their window class and get Shift+Insert; other windows Ctrl+V. A paste
// that cannot be made is announced, and the clipboard is restored all the same.
TEST_F(TextInserterTest, TerminalsGetShiftInsertAndAPasteThatCannotBeMadeIsAnnounced) {
    fillClipboard();
    RunningApplication terminal{7, 0x100, "bash", "XTerm", "xterm"};
    RunningApplication editor{8, 0x200, "editor", "Gedit", "gedit"};
    input.frontmost = terminal;
    inserter.insertText("ls", nullptr, terminal);
    reads.read();
    input.frontmost = editor;
    inserter.insertText("words", nullptr, editor);
    reads.read(0x200);
    EXPECT_THAT(input.shortcuts, ::testing::ElementsAre(PasteShortcut::shiftInsert, PasteShortcut::controlV));

    QSignalSpy notInserted(&DictationNotifications::shared(), &DictationNotifications::notInserted);
    input.postWorks = false;
    inserter.insertText("lost words", nullptr, editor);
    scheduler.advance(1s);
    ASSERT_EQ(notInserted.count(), 1);
    EXPECT_EQ(notInserted.at(0).at(0).toString(), QStringLiteral("lost words"));
    EXPECT_FALSE(inserter.pasteInProgress());
    expectClipboardAsBefore();
}

TEST(PasteShortcutTest, TerminalWindowClasses) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"XTerm", true}, {"URxvt", true}, {"gnome-terminal-server", true}, {"org.gnome.Console", true},
        {"konsole", true}, {"Alacritty", true}, {"kitty", true}, {"xfce4-terminal", true}, {"foot", true},
        {"Gedit", false}, {"firefox", false}, {"", false}, {"terminalish", false}};
    for (const auto& [windowClass, terminal] : cases) EXPECT_EQ(isTerminalWindowClass(windowClass), terminal) << windowClass;
    EXPECT_EQ(pasteShortcutFor({1, 2, "x", "", "kitty"}), PasteShortcut::shiftInsert);
    EXPECT_EQ(pasteShortcutFor({1, 2, "x", "Gedit", "gedit"}), PasteShortcut::controlV);
}

// The user's clipboard comes back once the target has read the dictated text, however late that
// is, and at the bound when no read comes; a read that comes after the bound is not taken for the
// next paste's.
TEST_F(TextInserterTest, TheClipboardComesBackWhenTheTargetHasReadItOrAtTheBound) {
    struct Case {
        const char* name;
        std::chrono::milliseconds readAfter;  // when the target reads; past the bound: never
    };
    for (const Case& c : {Case{"a prompt target", 50ms}, Case{"a target that reads a second late", 1s},
                          Case{"a target on a busy machine", 8s}, Case{"a target that never reads", 60s}}) {
        SCOPED_TRACE(c.name);
        fillClipboard();
        inserter.paste("dictated ", input.frontmost);
        const bool readsInTime = c.readAfter < TextInserter::readBound;
        scheduler.advance(readsInTime ? c.readAfter : TextInserter::readBound - 1ms);
        EXPECT_EQ(clipboard->text(), QStringLiteral("dictated "));  // still there for the target
        EXPECT_TRUE(inserter.pasteInProgress());
        if (readsInTime) {
            reads.read();
        } else {
            scheduler.advance(1ms);
        }
        EXPECT_FALSE(inserter.pasteInProgress());
        EXPECT_FALSE(reads.serving());
        expectClipboardAsBefore();
    }

    // The next paste's clipboard is its own until its own read.
    fillClipboard();
    inserter.paste("next ", input.frontmost);
    scheduler.advance(TextInserter::readBound - 1ms);
    EXPECT_EQ(clipboard->text(), QStringLiteral("next "));
    reads.read();
    expectClipboardAsBefore();
}

// An open menu holds the keyboard: a paste keystroke would go into the menu. Nothing is pasted,
// the "not inserted" notice goes out, the text is committed (the history has it) and the user's
// clipboard is never touched; the next paste after the grab goes through.
TEST_F(TextInserterTest, NothingIsPastedWhileAnotherClientGrabsTheKeyboard) {
    fillClipboard();
    QSignalSpy committed(&DictationNotifications::shared(), &DictationNotifications::committed);
    QSignalSpy notInserted(&DictationNotifications::shared(), &DictationNotifications::notInserted);
    int clipboardChanges = 0;
    auto counter = QObject::connect(clipboard, &QClipboard::changed, [&](QClipboard::Mode) { ++clipboardChanges; });
    input.grabbed = true;
    inserter.insertText("into the menu", nullptr, input.frontmost);
    inserter.insertText("second", nullptr, input.frontmost);
    QObject::disconnect(counter);
    EXPECT_TRUE(input.pasted.empty());
    EXPECT_EQ(committed.count(), 2);
    ASSERT_EQ(notInserted.count(), 2);
    EXPECT_EQ(notInserted.at(0).at(0).toString(), QStringLiteral("into the menu"));
    EXPECT_EQ(clipboardChanges, 0);
    EXPECT_FALSE(inserter.pasteInProgress());
    expectClipboardAsBefore();

    input.grabbed = false;
    inserter.insertText("after the menu", nullptr, input.frontmost);
    EXPECT_THAT(input.pasted, ::testing::ElementsAre("after the menu "));
    reads.read();
    expectClipboardAsBefore();
}

// At quit the paste in progress is let finish, but the texts still waiting their turn behind it
// are not pasted: each is announced as not inserted (the history has it), none is dropped
// silently, and the user's clipboard is what is left.
TEST_F(TextInserterTest, TextsWaitingTheirTurnAtQuitAreAnnouncedAsNotInserted) {
    fillClipboard();
    QSignalSpy committed(&DictationNotifications::shared(), &DictationNotifications::committed);
    QSignalSpy notInserted(&DictationNotifications::shared(), &DictationNotifications::notInserted);
    inserter.insertText("first", nullptr, input.frontmost);
    inserter.insertText("second", nullptr, input.frontmost);
    inserter.insertText("third", nullptr, input.frontmost);
    ASSERT_THAT(input.pasted, ::testing::ElementsAre("first "));
    ASSERT_EQ(notInserted.count(), 0);

    // The target reads the first paste once the quit lets events run.
    QTimer::singleShot(0, [this] { reads.read(); });
    inserter.finishBeforeQuit(scheduler.now() + kQuitBound);
    EXPECT_THAT(input.pasted, ::testing::ElementsAre("first "));
    EXPECT_EQ(committed.count(), 3);
    ASSERT_EQ(notInserted.count(), 2);
    EXPECT_EQ(notInserted.at(0).at(0).toString(), QStringLiteral("second"));
    EXPECT_EQ(notInserted.at(1).at(0).toString(), QStringLiteral("third"));
    EXPECT_FALSE(inserter.pasteInProgress());
    expectClipboardAsBefore();
}

// At quit the clipboard manager is asked, once, to keep the clipboard, and what it is given is
// the user's clipboard, not a pasted text: whether the paste was read before the quit, is read
// while the quit waits, or is never read.
TEST_F(TextInserterTest, TheClipboardManagerGetsTheUsersClipboardAtQuit) {
    // A paste read before the quit, during it, or never (its wait ends after quitReadBound); and
    // a quit whose deadline something else used up, which leaves the hand-over to Qt's own at exit.
    enum class Read { beforeQuit, duringQuit, never, deadlineSpent };
    for (const Read read : {Read::beforeQuit, Read::duringQuit, Read::never, Read::deadlineSpent}) {
        SCOPED_TRACE(static_cast<int>(read));
        TextInserter quitter({&access, &input, nullptr, &scheduler, nullptr, &reads});
        reads.handedOver.clear();
        fillClipboard();
        quitter.insertText("dictated", nullptr, input.frontmost);
        ASSERT_EQ(reads.read(), "dictated ");
        if (read != Read::beforeQuit) quitter.insertText("more", nullptr, input.frontmost);
        if (read == Read::duringQuit) QTimer::singleShot(0, [this] { reads.read(); });
        if (read == Read::never) QTimer::singleShot(0, [this] { scheduler.advance(TextInserter::quitReadBound); });
        if (read == Read::deadlineSpent) QTimer::singleShot(0, [this] { scheduler.advance(kQuitBound); });
        quitter.finishBeforeQuit(scheduler.now() + kQuitBound);
        quitter.finishBeforeQuit(scheduler.now() + kQuitBound);
        if (read == Read::deadlineSpent) {
            EXPECT_THAT(reads.handedOver, ::testing::IsEmpty());
        } else {
            EXPECT_THAT(reads.handedOver, ::testing::ElementsAre("user text"));
        }
        expectClipboardAsBefore();
    }
}

// Where the user is comes from the focus changes, not from a time window: the focus changes the
// inserter asks for are its own, every other one is the user's, whenever it comes.
TEST_F(TextInserterTest, WhereTheUserIsComesFromTheFocusChangesNotFromTheClock) {
    const RunningApplication user = *input.frontmost;
    const RunningApplication target{9, 0x200, "editor", "", ""};
    const RunningApplication third{11, 0x300, "browser", "", ""};
    fillClipboard();

    // The focus came back from the target's paste; then the user clicks into the target: from
    // that moment on it is the user's window, however soon that is.
    for (const auto after : {300ms, 1000ms, 3500ms}) {
        SCOPED_TRACE(std::to_string(after.count()) + " ms after the focus came back");
        input.moveFocus(user);
        inserter.paste("text ", target);
        EXPECT_EQ(input.into.back(), "editor");
        EXPECT_EQ(input.frontmost, user);
        EXPECT_EQ(inserter.frontmostApplication(), user);
        scheduler.advance(after);
        input.moveFocus(target);
        EXPECT_EQ(inserter.frontmostApplication(), target);
        reads.read(0x200);
        EXPECT_FALSE(inserter.pasteInProgress());
    }

    struct Case {
        const char* name;
        // What happens while the target's activation is pending; answers the window the user is in.
        std::function<RunningApplication()> whilePending;
    };
    const std::vector<Case> cases = {
        // A dictation begun right then asks where the user is before the target is active.
        {"a look before the target's activation landed", [&] { return user; }},
        {"the user clicks into a third window meanwhile",
         [&] {
             input.moveFocus(third);
             return third;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        input.moveFocus(user);
        input.holdActivations = true;
        input.activations.clear();
        inserter.paste("text ", target);
        scheduler.advance(20ms);
        const RunningApplication userWindow = c.whilePending();
        EXPECT_EQ(inserter.frontmostApplication(), userWindow);
        input.landActivation();
        scheduler.advance(TextInserter::activationPoll);
        EXPECT_EQ(input.into.back(), "editor");
        // The focus goes back to the window the user is in.
        EXPECT_THAT(input.activations, ::testing::ElementsAre("editor", userWindow.bundleIdentifier));
        EXPECT_EQ(inserter.frontmostApplication(), userWindow);
        input.landActivation();
        scheduler.advance(TextInserter::activationPoll);
        EXPECT_FALSE(inserter.focusLent());
        EXPECT_EQ(inserter.frontmostApplication(), userWindow);
        reads.read(0x200);
        input.holdActivations = false;
    }

    // The server moves the focus back to the user's window; the window manager names that window
    // active only a moment later. The user is in their window all along; a click into the target
    // after that is theirs.
    input.moveFocus(user);
    input.holdActivations = true;
    inserter.paste("text ", target);
    input.landActivation();
    scheduler.advance(TextInserter::activationPoll);
    input.entered.push_back(user.window);
    EXPECT_EQ(input.frontmost, target);
    EXPECT_EQ(inserter.frontmostApplication(), user);
    input.pendingActivation.reset();
    input.frontmost = user;
    EXPECT_EQ(inserter.frontmostApplication(), user);
    input.moveFocus(target);
    EXPECT_EQ(inserter.frontmostApplication(), target);
    reads.read(0x200);
    EXPECT_FALSE(inserter.pasteInProgress());
    expectClipboardAsBefore();
}

// The user's keys never go to a paste's target: they are held from before the target is asked for
// until the focus is back, and then go to the user's window in the order typed. When the focus
// never comes back they are dropped rather than typed into the target.
TEST_F(TextInserterTest, KeysTypedWhileTheFocusIsLentGoToTheUsersWindow) {
    const RunningApplication user = *input.frontmost;
    const RunningApplication target{9, 0x200, "editor", "", ""};
    struct Case {
        const char* name;
        bool targetActivates;
        bool focusComesBack;
        const char* reachesUser;
    };
    for (const Case& c : {Case{"the focus comes back", true, true, "abc"},
                          Case{"the target never becomes active", false, false, "a"},
                          Case{"the focus never comes back", true, false, ""}}) {
        SCOPED_TRACE(c.name);
        input.moveFocus(user);
        input.holdActivations = true;
        input.pendingActivation.reset();
        input.typed.clear();
        input.steps.clear();
        inserter.paste("text ", target);
        input.type('a');
        if (c.targetActivates) {
            input.landActivation();
            scheduler.advance(TextInserter::activationPoll);
            ASSERT_EQ(input.into.back(), "editor");
            input.type('b');
            if (c.focusComesBack) {
                input.landActivation();
                input.type('c');  // before the inserter has looked
            }
        }
        scheduler.advance(TextInserter::activationBound + TextInserter::activationPoll);
        EXPECT_FALSE(inserter.focusLent());
        EXPECT_EQ(input.typed["terminal"], c.reachesUser);
        EXPECT_EQ(input.typed["editor"], "");
        EXPECT_FALSE(input.holding);
        if (c.focusComesBack) {
            EXPECT_THAT(input.steps, ::testing::ElementsAre("hold keys", "activate editor",
                                                            "keystroke into editor (keys held)", "activate terminal",
                                                            "give keys to terminal"));
        }
        // Typed once the focus is back (or never left): straight into the user's window.
        if (c.focusComesBack || !c.targetActivates) {
            input.type('d');
            EXPECT_EQ(input.typed["terminal"], std::string(c.reachesUser) + "d");
        }
        reads.read(0x200);
    }
}

// A window manager slow to activate the target: the keys the user types meanwhile go on to the
// user's window at the inserter's next look, not once the target is active or the bound has
// passed; those typed while the target has the focus wait for the focus to be back. The text is
// pasted once the target is active within the bound, and announced as not inserted when it is not.
TEST_F(TextInserterTest, KeysTypedWhileTheTargetIsNotYetActiveReachTheUsersWindowAtTheNextLook) {
    const RunningApplication user = *input.frontmost;
    const RunningApplication target{9, 0x200, "editor", "", ""};
    QSignalSpy notInserted(&DictationNotifications::shared(), &DictationNotifications::notInserted);
    for (const bool activates : {true, false}) {
        SCOPED_TRACE(activates ? "activated late" : "never activated");
        input.moveFocus(user);
        input.holdActivations = true;
        input.pendingActivation.reset();
        input.typed.clear();
        notInserted.clear();
        inserter.paste("text ", target);
        for (const char key : {'a', 'b'}) {
            input.type(key);
            EXPECT_EQ(input.typed["terminal"].size(), key == 'a' ? 0u : 1u) << "passed on before the look";
            scheduler.advance(TextInserter::activationPoll);
        }
        EXPECT_EQ(input.typed["terminal"], "ab");
        EXPECT_TRUE(inserter.focusLent());
        if (activates) {
            scheduler.advance(TextInserter::activationBound / 2);
            input.landActivation();
            scheduler.advance(TextInserter::activationPoll);
            ASSERT_EQ(input.into.size(), 1u);
            EXPECT_EQ(input.into.back(), "editor");
            input.type('c');
            scheduler.advance(TextInserter::activationPoll);
            EXPECT_EQ(input.typed["terminal"], "ab") << "a key typed while the target had the focus went on";
            input.landActivation();
            scheduler.advance(TextInserter::activationPoll);
            EXPECT_EQ(input.typed["terminal"], "abc");
            EXPECT_EQ(notInserted.count(), 0);
            reads.read(0x200);
        } else {
            scheduler.advance(TextInserter::activationBound);
            EXPECT_EQ(input.into.size(), 1u) << "the refused target got a keystroke";
            ASSERT_EQ(notInserted.count(), 1);
            EXPECT_EQ(notInserted.at(0).at(0).toString(), QStringLiteral("text"));
        }
        EXPECT_EQ(input.typed["editor"], "");
        EXPECT_FALSE(inserter.focusLent());
        EXPECT_FALSE(input.holding);
    }
}

// The user closes the window a text waits for: while its activation is awaited, the keys held
// meanwhile go to the user's window at the next look, not at the activation's bound; once closed,
// a text for it is not even begun. Each is announced as not inserted.
TEST_F(TextInserterTest, ATargetClosedWhileItsTextWaitsEndsItsPasteAtOnce) {
    fillClipboard();
    QSignalSpy notInserted(&DictationNotifications::shared(), &DictationNotifications::notInserted);
    const RunningApplication target{9, 0x200, "editor", "", ""};
    input.holdActivations = true;
    inserter.paste("text ", target);
    ASSERT_TRUE(input.holding);
    input.type('a');
    input.closed.insert(target.window);
    scheduler.advance(TextInserter::activationPoll);
    EXPECT_FALSE(input.holding);
    EXPECT_FALSE(inserter.focusLent());
    EXPECT_EQ(input.typed["terminal"], "a");
    EXPECT_TRUE(input.pasted.empty());
    ASSERT_EQ(notInserted.count(), 1);
    EXPECT_EQ(notInserted.at(0).at(0).toString(), QStringLiteral("text"));

    input.steps.clear();
    inserter.paste("later ", target);
    EXPECT_TRUE(input.steps.empty()) << "the keys were held or the closed window was asked for";
    ASSERT_EQ(notInserted.count(), 2);
    EXPECT_EQ(notInserted.at(1).at(0).toString(), QStringLiteral("later"));
    EXPECT_FALSE(inserter.pasteInProgress());
    expectClipboardAsBefore();
}

// The clipboard is put back only while it still holds the paste's text: a copy the user made
// meanwhile stays, also when a later paste into the same window starts after it.
TEST_F(TextInserterTest, ACopyTheUserMadeWhileAPasteWaitsStays) {
    struct Case {
        const char* name;
        std::function<void()> thenAfterTheCopy;
    };
    const std::vector<Case> cases = {
        {"the target never reads: its bound passes", [&] { scheduler.advance(TextInserter::readBound); }},
        {"the target reads after the copy", [&] { reads.read(); }},
        {"a second paste into the window starts after the copy",
         [&] {
             inserter.paste("second ", input.frontmost);
             reads.read();
             EXPECT_THAT(input.pasted, ::testing::ElementsAre("first ", "second "));
             reads.read();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fillClipboard();
        input.pasted.clear();
        inserter.paste("first ", input.frontmost);
        ASSERT_EQ(clipboard->text(), QStringLiteral("first "));
        clipboard->setText(QStringLiteral("copied meanwhile"));
        c.thenAfterTheCopy();
        EXPECT_FALSE(inserter.pasteInProgress());
        EXPECT_EQ(clipboard->text(), QStringLiteral("copied meanwhile"));
    }
}

// Once the quit has begun nothing more is pasted: no queued paste starts, no target is activated
// or gets a keystroke, and each text not pasted is announced as not inserted - also a pasted one
// its target has not read by the quit's deadline. The keyboard is the user's from the quit's
// start: keys held for a lent focus go to the user's window, or are dropped while the target has
// the focus. The focus goes back to the user, the user's clipboard is back, and the quit ends by
// its deadline whatever waits.
TEST_F(TextInserterTest, AtQuitNothingMoreIsPastedAndTheQuitEndsWithinItsBound) {
    const RunningApplication user = *input.frontmost;
    const RunningApplication target{9, 0x200, "editor", "", ""};
    struct Case {
        const char* name;
        std::function<void(TextInserter&)> before;
        // What happens while the quit waits (the event loop runs).
        std::function<void()> during;
        std::vector<std::string> pasted;
        std::vector<std::string> notInserted;
        // What the user typed while the focus was lent that reached the user's window.
        std::string typedIntoUser;
    };
    const std::vector<Case> cases = {
        {"a text waits behind a paste its target does not read",
         [&](TextInserter& quitter) {
             quitter.insertText("first", nullptr, user);
             quitter.insertText("second", nullptr, user);
         },
         [&] { scheduler.advance(kQuitBound); }, {"first "}, {"second", "first"}, ""},
        {"the target's activation is pending",
         [&](TextInserter& quitter) {
             input.holdActivations = true;
             quitter.insertText("lent", nullptr, target);
             input.type('y');
         },
         [] {}, {}, {"lent"}, "y"},
        {"the keystroke went out and the focus is not back yet",
         [&](TextInserter& quitter) {
             input.holdActivations = true;
             quitter.insertText("words", nullptr, target);
             input.landActivation();
             scheduler.advance(TextInserter::activationPoll);
             input.type('x');
         },
         [&] {
             input.landActivation();
             reads.read(0x200);
             scheduler.advance(TextInserter::activationPoll);
         },
         {"words "}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fillClipboard();
        input.moveFocus(user);
        input.holdActivations = false;
        input.pendingActivation.reset();
        input.pasted.clear();
        input.typed.clear();
        auto quitter = std::make_unique<TextInserter>(
            TextInserter::Dependencies{&access, &input, nullptr, &scheduler, nullptr, &reads});
        c.before(*quitter);
        QSignalSpy notInserted(&DictationNotifications::shared(), &DictationNotifications::notInserted);
        const std::size_t activationsBefore = input.activations.size();
        const auto quitBegan = scheduler.now();
        // The first thing the quit's wait runs, when it waits: by then the keyboard is not held.
        auto heldWhileWaiting = std::make_shared<std::optional<bool>>();
        QTimer::singleShot(0, [this, heldWhileWaiting] { *heldWhileWaiting = input.holding; });
        QTimer::singleShot(0, c.during);
        testing::internal::CaptureStdout();
        quitter->finishBeforeQuit(quitBegan + kQuitBound);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_LE(scheduler.now() - quitBegan, kQuitBound);
        EXPECT_NE(*heldWhileWaiting, std::optional<bool>(true)) << "the user's keys were held while the quit waited";
        EXPECT_EQ(input.typed["terminal"], c.typedIntoUser);
        EXPECT_NE(log.find("quitting"), std::string::npos) << log;
        std::vector<std::string> announced;
        for (const QList<QVariant>& signal : notInserted) announced.push_back(signal.at(0).toString().toStdString());
        EXPECT_EQ(announced, c.notInserted);
        EXPECT_FALSE(quitter->pasteInProgress());
        EXPECT_FALSE(input.holding);
        expectClipboardAsBefore();

        // Nothing more goes anywhere, however long the process still runs: the window manager
        // may still act on a request it had, and a text committed now is not pasted.
        input.landActivation();
        quitter->insertText("after the quit", nullptr, target);
        scheduler.advance(TextInserter::readBound + TextInserter::activationBound);
        EXPECT_EQ(input.pasted, c.pasted);
        for (std::size_t i = activationsBefore; i < input.activations.size(); ++i) {
            EXPECT_EQ(input.activations[i], "terminal") << "a paste's target was activated after the quit began";
        }
        EXPECT_EQ(input.frontmost, user);
        EXPECT_EQ(input.typed["editor"], "");
        ASSERT_EQ(notInserted.count(), static_cast<int>(c.notInserted.size()) + 1);
        EXPECT_EQ(notInserted.back().at(0).toString(), QStringLiteral("after the quit"));
        expectClipboardAsBefore();
    }
}

// Lets the test see, from another thread, the moment the user's keys stop being held.
class ReleaseWatchingInput : public FakeInput {
public:
    int releaseUserKeys(bool deliver) override {
        const int count = FakeInput::releaseUserKeys(deliver);
        released = true;
        return count;
    }
    std::atomic<bool> released{false};
};

// A quit with a dictation still being recognised, a paste its target has not read and the focus
// lent to another paste's target with the user's keys held: the keyboard is the user's before the
// quit waits for anything, the recognition and the read share the quit's one deadline, and every
// text that reached no window is in the history as not inserted, also after a relaunch.
TEST(DictationQuit, ARecognitionAndAnUnreadPasteShareTheQuitsOneDeadline) {
    test::qtApp();
    QGuiApplication::clipboard()->setText(QStringLiteral("user text"));
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    FileStorageService storage(defaults, dir / "Documents");
    auto history = std::make_unique<DictationHistoryService>(storage, defaults, DictationNotifications::shared());
    test::ManualMainScheduler scheduler;
    FakeAccess access;
    ReleaseWatchingInput input;
    FakeReads reads;
    const RunningApplication user{7, 0x100, "terminal", "", ""};
    const RunningApplication editor{9, 0x200, "editor", "", ""};
    input.frontmost = user;
    TextInserter inserter({&access, &input, nullptr, &scheduler, nullptr, &reads});
    test::FakeLiveTranscription live;
    DictationService::Dependencies deps;
    deps.live = &live;
    deps.insertion = &inserter;
    deps.scheduler = &scheduler;
    deps.defaults = &defaults;
    DictationService service(std::move(deps));
    const auto settle = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    // One released dictation into `element` in `app`, recognised as `text`.
    const auto dictate = [&](std::shared_ptr<AccessibleElement> element, const RunningApplication& app,
                             const std::string& text) {
        service.startDictation(std::move(element), app);
        service.stopDictation();
        live.last().final(text);
        settle();
    };
    const auto refusing = std::make_shared<test::FakeElement>("label", false);

    dictate(std::make_shared<test::FakeElement>("field"), user, "written into a field");
    dictate(refusing, user, "pasted unread");
    ASSERT_THAT(input.pasted, ::testing::ElementsAre("pasted unread "));
    input.holdActivations = true;
    dictate(refusing, editor, "lent focus");
    ASSERT_TRUE(input.holding);
    input.type('y');
    service.startDictation(refusing, editor);
    live.last().partial("still being recognised");
    settle();
    service.stopDictation();
    const LiveTranscription::Handlers recognising = live.last();

    // The recognition gives its final text late in the quit, once the keyboard is the user's.
    const auto quitBegan = scheduler.now();
    const auto deadline = quitBegan + kQuitBound;
    std::atomic<bool> releasedBeforeTheRecognition{false};
    std::jthread recogniser([&] {
        const auto limit = std::chrono::steady_clock::now() + test::scaledWait(30s);
        while (!input.released && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        releasedBeforeTheRecognition = input.released.load();
        scheduler.passWhileBlocked(2500ms);
        recognising.final("recognised at the quit");
    });
    // The quit's wait for the read runs events: each moves the clock on a little.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (scheduler.now() - quitBegan < 10s) scheduler.advance(100ms);
    });
    ticker.start(0);
    QSignalSpy notInserted(&DictationNotifications::shared(), &DictationNotifications::notInserted);
    testing::internal::CaptureStdout();
    service.finishBeforeQuit(deadline);
    testing::internal::GetCapturedStdout();
    ticker.stop();
    recogniser.join();

    EXPECT_TRUE(releasedBeforeTheRecognition) << "the user's keys were held while the quit waited";
    EXPECT_LE(scheduler.now() - quitBegan, kQuitBound);
    EXPECT_GE(scheduler.now() - quitBegan, kQuitBound) << "the unread paste was not given the rest of the bound";
    EXPECT_EQ(input.typed["terminal"], "y");
    EXPECT_EQ(input.typed["editor"], "");
    EXPECT_THAT(input.into, ::testing::ElementsAre("terminal"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("user text"));
    EXPECT_EQ(notInserted.count(), 3);

    const auto marks = [](const DictationHistoryService& kept) {
        std::vector<std::pair<std::string, bool>> result;
        for (const DictationEntry& entry : kept.entries()) result.emplace_back(entry.text.toStdString(), entry.inserted);
        return result;
    };
    const std::vector<std::pair<std::string, bool>> expected = {
        {"recognised at the quit", false}, {"lent focus", false}, {"pasted unread", false}, {"written into a field", true}};
    EXPECT_EQ(marks(*history), expected);
    history.reset();
    DictationHistoryService relaunched(storage, defaults, DictationNotifications::shared());
    EXPECT_EQ(marks(relaunched), expected);
}

}  // namespace
}  // namespace tandro
