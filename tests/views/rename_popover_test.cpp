/*
 * Drives the rename popover with its title bound to a field of the fixture, counters behind the
 * save and cancel callbacks, and a scheduler run by hand instead of a timer. Typed text lands in
 * the fixture's title at once, and a save queues a delayed close that waits until the test runs
 * it. The tests can so check both the save and the close without sleeping.
 */
#include "views/rename_popover.h"

#include "core/design/design_text.h"

#include "tests/views/scripted_recorder.h"
#include "tests/views/view_test_support.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace tandro {
namespace {

using namespace std::chrono_literals;

class RenamePopoverTest : public ::testing::Test {
protected:
    RenamePopoverTest() { test::qtApp(); }

    std::unique_ptr<RenamePopover> makePopover(const QString& initial) {
        title = initial;
        auto popover = std::make_unique<RenamePopover>(
            Binding<QString>{[this] { return title; }, [this](const QString& t) { title = t; }},
            [this] { ++saves; }, [this] { ++cancels; }, nullptr, steps.scheduler());
        popover->show();
        test::settle();
        return popover;
    }

    QString title;
    int saves = 0;
    int cancels = 0;
    test::ManualScheduler steps;
};

TEST_F(RenamePopoverTest, BlankTitleCannotBeSaved) {
    // The counters carry over from round to round, so a save for one blank title would fail the
    // later rounds too.
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\t")}) {
        auto popover = makePopover(blank);
        EXPECT_FALSE(popover->canSave());
        EXPECT_FALSE(popover->saveButton()->isEnabled());
        QTest::keyClick(popover->titleField(), Qt::Key_Return);
        popover->save();
        EXPECT_EQ(saves, 0);
        EXPECT_FALSE(popover->showSaved());
    }
}

TEST_F(RenamePopoverTest, TypingEditsTheCallersTitleAndReturnSavesOnce) {
    auto popover = makePopover(QStringLiteral("Planning"));
    EXPECT_TRUE(popover->titleField()->hasFocus());
    EXPECT_EQ(popover->heading()->text(), "Rename recording");
    EXPECT_EQ(popover->titleField()->text(), "Planning");
    popover->titleField()->selectAll();
    QTest::keyClicks(popover->titleField(), QStringLiteral("  Budget "));
    EXPECT_EQ(title, "  Budget ");  // the caller trims

    QTest::keyClick(popover->titleField(), Qt::Key_Return);
    QTest::keyClick(popover->titleField(), Qt::Key_Return);
    QTest::mouseClick(popover->saveButton(), Qt::LeftButton);
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(popover->showSaved());
    EXPECT_EQ(popover->saveButton()->text(), "Saved");
    EXPECT_FALSE(popover->saveButton()->isEnabled());
    test::render(popover.get(), QStringLiteral("rename-popover-saved"));

    // One close, 0.7 s after the save, on top of any Cancel press.
    QTest::mouseClick(popover->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    // Two Return presses and a click queued a single close.
    ASSERT_EQ(steps.steps.size(), 1u);
    EXPECT_EQ(steps.steps[0].delay, 700ms);
    EXPECT_EQ(steps.run(700ms), 1);
    // The Cancel press counted one and the delayed close adds the second, through the same
    // callback.
    EXPECT_EQ(cancels, 2);
}

TEST_F(RenamePopoverTest, DelayedCloseDiesWithItsForm) {
    auto popover = makePopover(QStringLiteral("Planning"));
    popover->save();
    popover.reset();  // closed and gone, e.g. replaced by a new form
    // The step is still queued, but its context is held by a QPointer that is null by now, so
    // run() drops it uncalled.
    EXPECT_EQ(steps.run(700ms), 0);
    EXPECT_EQ(cancels, 0);
}

}  // namespace
}  // namespace tandro
