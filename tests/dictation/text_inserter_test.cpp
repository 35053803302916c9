#include "dictation/text_inserter.h"

#include "dictation/dictation_notifications.h"
#include "tests/dictation/dictation_fakes.h"
#include "tests/dictation/manual_main_scheduler.h"
#include "tests/support/qt_test_app.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tandro {
namespace {

using namespace std::chrono_literals;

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

// Records each keystroke with the clipboard text it would paste.
class FakeInput : public InputSynthesis {
public:
    std::optional<RunningApplication> frontmostApplication() override { return frontmost; }
    bool isActive(const RunningApplication& app) override { return frontmost && *frontmost == app; }
    void activate(const RunningApplication& app) override {
        activations.push_back(app.bundleIdentifier);
        frontmost = app;
    }
    bool postPasteKeystroke(PasteShortcut shortcut) override {
        if (!postWorks) return false;
        pasted.push_back(QGuiApplication::clipboard()->text().toStdString());
        shortcuts.push_back(shortcut);
        return true;
    }

    bool keyboardGrabbedByAnotherClient() override { return grabbed; }

    std::optional<RunningApplication> frontmost;
    bool grabbed = false;
    std::vector<std::string> activations;
    std::vector<std::string> pasted;
    std::vector<PasteShortcut> shortcuts;
    bool postWorks = true;
};

// The reads of the clipboard, delivered when the test says the target (or another client) has
// read it.
class FakeReads : public ClipboardReads {
public:
    void watch(unsigned long window, std::function<void(ClipboardReader)> onRead) override {
        watchedWindow = window;
        onRead_ = onRead;
        given.push_back(std::move(onRead));
    }
    void cancel() override { onRead_ = nullptr; }
    bool watching() const { return static_cast<bool>(onRead_); }
    // The target asks for the data: the watch ends.
    void read() {
        auto onRead = std::move(onRead_);
        onRead_ = nullptr;
        if (onRead) onRead(ClipboardReader::target);
    }
    // Another client asks for the data: the watch goes on.
    void readByOtherClient() {
        auto onRead = onRead_;
        if (onRead) onRead(ClipboardReader::otherClient);
    }

    unsigned long watchedWindow = 0;
    // Every watch's callback, as a report already on its way would still reach it.
    std::vector<std::function<void(ClipboardReader)>> given;

private:
    std::function<void(ClipboardReader)> onRead_;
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
    EXPECT_EQ(reads.watchedWindow, 0x100u);  // the target's window: only its reads count
    reads.read();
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

TEST_F(TextInserterTest, AnInactiveTargetIsActivatedAndGetsTheKeystroke100msLater) {
    const RunningApplication editor{9, 0x200, "editor", "", ""};
    inserter.paste("text ", editor);
    EXPECT_THAT(input.activations, ::testing::ElementsAre("editor"));
    EXPECT_TRUE(input.pasted.empty());
    scheduler.advance(99ms);
    EXPECT_TRUE(input.pasted.empty());
    scheduler.advance(1ms);
    EXPECT_THAT(input.pasted, ::testing::ElementsAre("text "));

    // The active application gets it at once.
    reads.read();
    inserter.paste("again ", editor);
    EXPECT_EQ(input.activations.size(), 1u);
    EXPECT_EQ(input.pasted.size(), 2u);
}

// The clipboard offers one paste's text at a time, so a target that reads late gets each paste's
// own text: a paste begun while another waits for its read goes once that read is seen - the
// target's, or another client's when the target's own cannot be seen - or once its bound has
// passed. The user's clipboard saved before the first comes back once, after the last.
TEST_F(TextInserterTest, PastesGoInTurnSoEachReadGetsItsOwnText) {
    fillClipboard();
    int clipboardChanges = 0;
    auto counter = QObject::connect(clipboard, &QClipboard::changed, [&](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) ++clipboardChanges;
    });
    inserter.paste("first ", input.frontmost);
    scheduler.advance(100ms);
    inserter.paste("second ", input.frontmost);
    inserter.paste("third ", input.frontmost);
    EXPECT_THAT(input.pasted, ::testing::ElementsAre("first "));
    // The target's read of the first, however late, gets the first.
    scheduler.advance(3s);
    EXPECT_EQ(clipboard->text(), QStringLiteral("first "));
    reads.read();
    EXPECT_THAT(input.pasted, ::testing::ElementsAre("first ", "second "));
    EXPECT_EQ(clipboard->text(), QStringLiteral("second "));
    // Another client's read: the next need not wait for a target's read that cannot be seen.
    reads.readByOtherClient();
    EXPECT_THAT(input.pasted, ::testing::ElementsAre("first ", "second ", "third "));
    EXPECT_EQ(clipboard->text(), QStringLiteral("third "));
    // Another client's read of the last paste leaves the user's clipboard waiting for the target.
    reads.readByOtherClient();
    EXPECT_TRUE(inserter.pasteInProgress());
    // The bound counts from the last keystroke.
    scheduler.advance(TextInserter::readBound - 1ms);
    EXPECT_EQ(clipboard->text(), QStringLiteral("third "));
    reads.read();
    EXPECT_FALSE(inserter.pasteInProgress());
    expectClipboardAsBefore();
    // Three texts and the user's clipboard once: never the user's in between.
    EXPECT_EQ(clipboardChanges, 4);
    QObject::disconnect(counter);

    // A target that never reads: each paste has its bound, then the next goes.
    fillClipboard();
    inserter.paste("one ", input.frontmost);
    inserter.paste("two ", input.frontmost);
    scheduler.advance(TextInserter::readBound - 1ms);
    EXPECT_EQ(input.pasted.size(), 4u);
    scheduler.advance(1ms);
    EXPECT_THAT(input.pasted, ::testing::ElementsAre("first ", "second ", "third ", "one ", "two "));
    EXPECT_EQ(clipboard->text(), QStringLiteral("two "));
    scheduler.advance(TextInserter::readBound);
    EXPECT_FALSE(inserter.pasteInProgress());
    expectClipboardAsBefore();

    // Into a target that is being activated: the second waits for the first's keystroke and read.
    fillClipboard();
    const RunningApplication editor{9, 0x200, "editor", "", ""};
    inserter.paste("three ", editor);
    inserter.paste("four ", editor);
    EXPECT_EQ(input.pasted.size(), 5u);  // the keystroke waits for the activation
    scheduler.advance(TextInserter::activationDelay);
    EXPECT_EQ(input.pasted.back(), "three ");
    reads.read();
    EXPECT_EQ(input.pasted.back(), "four ");
    EXPECT_EQ(input.activations.size(), 1u);
    reads.read();
    EXPECT_FALSE(inserter.pasteInProgress());
    expectClipboardAsBefore();
}

// A read reported after its paste is over (the report was on its way when the bound passed) is
// not taken for the next paste's read: the next paste's text stays until its own read.
TEST_F(TextInserterTest, AReadOfAnEarlierPasteIsNotTakenForTheNextOnes) {
    for (const ClipboardReader late : {ClipboardReader::target, ClipboardReader::otherClient}) {
        SCOPED_TRACE(late == ClipboardReader::target ? "the target's late read" : "another client's late read");
        fillClipboard();
        inserter.paste("first ", input.frontmost);
        const auto firstWatch = reads.given.back();
        scheduler.advance(TextInserter::readBound);
        expectClipboardAsBefore();
        inserter.paste("second ", input.frontmost);
        inserter.paste("third ", input.frontmost);
        firstWatch(late);
        EXPECT_TRUE(inserter.pasteInProgress());
        EXPECT_EQ(clipboard->text(), QStringLiteral("second "));
        EXPECT_EQ(input.pasted.back(), "second ");
        reads.read();
        EXPECT_EQ(input.pasted.back(), "third ");
        reads.read();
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
    reads.read();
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
        EXPECT_FALSE(reads.watching());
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
    inserter.finishBeforeQuit();
    EXPECT_THAT(input.pasted, ::testing::ElementsAre("first "));
    EXPECT_EQ(committed.count(), 3);
    ASSERT_EQ(notInserted.count(), 2);
    EXPECT_EQ(notInserted.at(0).at(0).toString(), QStringLiteral("second"));
    EXPECT_EQ(notInserted.at(1).at(0).toString(), QStringLiteral("third"));
    EXPECT_FALSE(inserter.pasteInProgress());
    expectClipboardAsBefore();
}

}  // namespace
}  // namespace tandro
