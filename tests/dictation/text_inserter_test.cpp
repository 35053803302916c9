#include "dictation/text_inserter.h"

#include "dictation/dictation_notifications.h"
#include "tests/dictation/dictation_fakes.h"
#include "tests/dictation/manual_main_scheduler.h"
#include "tests/support/qt_test_app.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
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

    std::optional<RunningApplication> frontmost;
    std::vector<std::string> activations;
    std::vector<std::string> pasted;
    std::vector<PasteShortcut> shortcuts;
    bool postWorks = true;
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
    TextInserter inserter{{&access, &input, nullptr, &scheduler, nullptr}};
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
    scheduler.advance(299ms);
    EXPECT_EQ(clipboard->text(), QStringLiteral("hello "));
    scheduler.advance(1ms);
    expectClipboardAsBefore();
    EXPECT_FALSE(inserter.pasteInProgress());
}

TEST_F(TextInserterTest, AnEmptyClipboardIsEmptyAgainAfterThePaste) {
    inserter.paste("words ", std::nullopt);
    scheduler.advance(300ms);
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
    scheduler.advance(1s);
    inserter.paste("again ", editor);
    EXPECT_EQ(input.activations.size(), 1u);
    EXPECT_EQ(input.pasted.size(), 2u);
}

TEST_F(TextInserterTest, PastesInQuickSuccessionRunOneAfterTheOtherAndKeepTheUsersClipboard) {
    fillClipboard();
    inserter.paste("first ", std::nullopt);
    scheduler.advance(100ms);
    inserter.paste("second ", std::nullopt);
    inserter.paste("third ", std::nullopt);
    EXPECT_THAT(input.pasted, ::testing::ElementsAre("first "));
    scheduler.advance(200ms);
    EXPECT_THAT(input.pasted, ::testing::ElementsAre("first ", "second "));
    scheduler.advance(300ms);
    EXPECT_THAT(input.pasted, ::testing::ElementsAre("first ", "second ", "third "));
    scheduler.advance(300ms);
    EXPECT_FALSE(inserter.pasteInProgress());
    expectClipboardAsBefore();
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
    scheduler.advance(1s);
    input.frontmost = editor;
    inserter.insertText("words", nullptr, editor);
    scheduler.advance(1s);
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

}  // namespace
}  // namespace tandro
