/*
 * Checks that the copy button fetches its text at the moment of a click, puts it on the clipboard
 * and shows a confirmation that a scheduled task later ends. A fake scheduler stores those tasks,
 * so the tests run them by hand and no real time passes. Colours are compared after the cross-fade
 * has been moved to its end, because a grab during it would mix both symbols.
 */
#include "core/design/copy_button.h"

#include "core/design/symbol_painter.h"
#include "render_support.h"
#include "tests/support/qt_test_app.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <vector>

namespace tandro {
namespace {

// Collects scheduled tasks so the test decides when "1.5 s later" is.
struct FakeScheduler {
    struct Task {
        std::chrono::milliseconds delay;
        std::function<void()> run;
    };
    std::vector<Task> tasks;

    // The returned function captures this, so the fake must be alive whenever the button
    // schedules. The QObject argument is ignored, so nothing here ties a stored task to an
    // object's lifetime.
    CopyButton::Scheduler scheduler() {
        return [this](std::chrono::milliseconds delay, QObject*, std::function<void()> task) {
            tasks.push_back({delay, std::move(task)});
        };
    }
};

class CopyButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        AppearanceCenter::shared().setAppearance(Appearance::light);
    }
    // Ends the 0.15 s cross-fade so a grab shows the settled look.
    static void settle(CopyButton& button) {
        auto* fade = button.findChild<QVariantAnimation*>();
        fade->setCurrentTime(fade->duration());
    }
};

TEST_F(CopyButtonTest, CopiesTheTextCurrentAtClickTimeAndConfirmsForOnePointFiveSeconds) {
    QString source = "first";
    int calls = 0;
    test::RenderHost host(QSize(40, 40), QColor(Qt::white));
    // Captures by reference, so a later change to source is seen by the next click and calls
    // counts each fetch.
    auto* button = new CopyButton([&] { ++calls; return source; }, 13, &host);
    button->move(10, 10);
    button->resize(button->sizeHint());
    EXPECT_EQ(button->size(), SymbolPainter::boxSize(13).toSize());
    FakeScheduler fake;
    button->setScheduler(fake.scheduler());

    // Drawing never asks for the text.
    host.grab();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(button->copied());
    EXPECT_EQ(button->toolTip(), "Copy to clipboard");
    EXPECT_STREQ(button->symbolName(), "doc.on.doc");
    QImage idle = test::grabWithHost(&host);
    test::saveRender(idle, "copy-button-idle");
    EXPECT_GT(test::countNear(idle, button->geometry(), QColor("#6B6E76"), 24), 10);

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(QApplication::clipboard()->text(), "first");
    EXPECT_TRUE(button->copied());
    EXPECT_EQ(button->toolTip(), "Copied!");
    EXPECT_STREQ(button->symbolName(), "checkmark");
    ASSERT_EQ(fake.tasks.size(), 1u);
    EXPECT_EQ(fake.tasks[0].delay, std::chrono::milliseconds(1500));
    settle(*button);
    QImage copied = test::grabWithHost(&host);
    test::saveRender(copied, "copy-button-copied");
    // The thin check mark is mostly antialiased edge: count near-green pixels.
    EXPECT_GT(test::countNear(copied, button->geometry(), QColor("#4A7C59"), 40), 5);
    // The idle grey must be gone entirely; the tolerance is tight so that blended edges of the
    // green mark are not taken for it.
    EXPECT_EQ(test::countNear(copied, button->geometry(), QColor("#6B6E76"), 8), 0);

    // A second click copies the new text; the first reset still ends the confirmation.
    source = "second";
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "second");
    ASSERT_EQ(fake.tasks.size(), 2u);
    // Clicks at 0 s and 1 s would thus end the confirmation at 1.5 s, not 2.5 s. The second reset
    // then finds it already over and changes nothing.
    fake.tasks[0].run();
    EXPECT_FALSE(button->copied());
    EXPECT_EQ(button->toolTip(), "Copy to clipboard");
    fake.tasks[1].run();
    EXPECT_FALSE(button->copied());
}

TEST_F(CopyButtonTest, EmptyTextReplacesTheClipboardWithAnEmptyString) {
    // Seeded so that an empty clipboard afterwards proves the click replaced it.
    QApplication::clipboard()->setText("old contents");
    CopyButton button([] { return QString(); }, 11);
    FakeScheduler fake;
    button.setScheduler(fake.scheduler());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "");
    EXPECT_TRUE(button.copied());
}

}  // namespace
}  // namespace tandro
