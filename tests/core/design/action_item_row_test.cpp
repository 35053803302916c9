/*
 * Drives the action item row with real clicks and checks both its state and its rendered pixels. A
 * binding carries the checked value between the row and the test: a click writes through it, and
 * refresh() makes the row read it again. Rendering tests place the row in a host, grab an image
 * and probe points worked out from the row's own geometry. The remaining tests compare size hints
 * and heights for a given width.
 */
#include "core/design/tq_action_item_row.h"

#include "core/design/design_text.h"
#include "render_support.h"
#include "tests/support/qt_test_app.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tandro {
namespace {

using test::pixelNear;

class ActionItemRowTest : public ::testing::Test {
protected:
    // The appearance is shared by the whole process, so it is set before each test; the colour
    // literals below are those of the light one.
    void SetUp() override {
        test::qtApp();
        AppearanceCenter::shared().setAppearance(Appearance::light);
    }
};

TEST_F(ActionItemRowTest, ClickingTheBoxFlipsTheCallersValueAndRestylesTheTask) {
    auto checked = Binding<bool>::shared(false);
    test::RenderHost host(QSize(340, 80));
    auto* row = new TQActionItemRow("Ana", "Send the deck", QString("Fri, Mar 7"), checked, &host);
    row->setGeometry(10, 10, 320, row->sizeHint().height());
    host.show();

    const QColor window("#F5F4F1");
    QImage image = test::grabWithHost(&host);
    test::saveRender(image, "action-item-unchecked");
    // Mapped into host coordinates because the image is a grab of the host, not of the row.
    const QRect box(row->checkBox()->mapTo(&host, QPoint(0, 0)), row->checkBox()->size());
    const QRect rowBox = row->geometry();
    // Box 16 × 16 at the padding, moved 1 down; the row is fill-coloured with
    // rounded corners.
    EXPECT_EQ(box.size(), QSize(16, 16));
    // The 9 is the vertical padding of 8 plus the shift of 1.
    EXPECT_EQ(box.topLeft() - rowBox.topLeft(), QPoint(10, 9));
    EXPECT_TRUE(pixelNear(image, rowBox.left() + 4, rowBox.center().y(), QColor("#F4F3F0")));
    EXPECT_TRUE(pixelNear(image, rowBox.left(), rowBox.top(), window, 6));
    // Unchecked: strong-border outline, empty inside.
    EXPECT_TRUE(pixelNear(image, box.left() + 8, box.top(), QColor("#D6D5D0"), 10));
    EXPECT_TRUE(pixelNear(image, box.left() + 8, box.top() + 8, QColor("#F4F3F0")));
    EXPECT_EQ(row->taskText()->color().resolve(Appearance::light), QColor("#1B1C1F"));
    EXPECT_FALSE(row->taskText()->strikeOut());

    QTest::mouseClick(row->checkBox(), Qt::LeftButton);
    EXPECT_TRUE(checked.get());
    image = test::grabWithHost(&host);
    test::saveRender(image, "action-item-checked");
    // Checked: the accent fills the box, with a white check mark on it.
    EXPECT_TRUE(pixelNear(image, box.left() + 2, box.top() + 8, QColor("#3F7C8C"), 6));
    EXPECT_GT(test::countNear(image, box, Qt::white, 30), 3);
    EXPECT_EQ(row->taskText()->color().resolve(Appearance::light), QColor("#6B6E76"));
    EXPECT_TRUE(row->taskText()->strikeOut());
    // The owner keeps its colour and weight.
    EXPECT_EQ(row->ownerText()->textFont().weight(), QFont::DemiBold);
    // rgb() reports full opacity whatever the alpha, so this compares the colour channels alone.
    EXPECT_EQ(row->ownerText()->color().resolve(Appearance::light).rgb(), QColor(Qt::black).rgb());

    // A second click must undo the first, which shows that the box toggles and does not merely set
    // true.
    QTest::mouseClick(row->checkBox(), Qt::LeftButton);
    EXPECT_FALSE(checked.get());
}

TEST_F(ActionItemRowTest, TheDueDateAddsAMonospacedSecondLine) {
    auto checked = Binding<bool>::shared(false);
    TQActionItemRow withDue("Ana", "Send the deck", QString("Fri"), checked);
    TQActionItemRow withoutDue("Ana", "Send the deck", std::nullopt, checked);
    ASSERT_NE(withDue.dueText(), nullptr);
    EXPECT_EQ(withoutDue.dueText(), nullptr);
    EXPECT_TRUE(withDue.dueText()->textFont().fixedPitch());
    EXPECT_GT(withDue.sizeHint().height(), withoutDue.sizeHint().height());
    // One line of 13-point text plus 8 above and below.
    EXPECT_NEAR(withoutDue.sizeHint().height(), withoutDue.taskText()->sizeHint().height() + 16, 1);
}

TEST_F(ActionItemRowTest, TheRowRedrawsFromAValueChangedByItsOwner) {
    bool value = false;
    // The getter and setter wrap a plain local. Assigning that local directly bypasses the setter,
    // so refresh() is called to make the row read it again.
    Binding<bool> binding{[&] { return value; }, [&](const bool& v) { value = v; }};
    TQActionItemRow row("Ana", "Book the room", std::nullopt, binding);
    value = true;
    row.refresh();
    EXPECT_TRUE(row.isChecked());
    EXPECT_TRUE(row.taskText()->strikeOut());
    EXPECT_EQ(row.taskText()->color().resolve(Appearance::light), QColor("#6B6E76"));
}

TEST_F(ActionItemRowTest, ALongTaskWrapsAndTheRowGrowsToHoldIt) {
    auto checked = Binding<bool>::shared(false);
    TQActionItemRow row("Ana", "Collect the signed contracts from every vendor before the quarterly review",
                        std::nullopt, checked);
    const int oneLine = row.taskText()->sizeHint().height();
    ASSERT_TRUE(row.hasHeightForWidth());
    const int narrow = row.heightForWidth(220);
    // At 220 wide the task needs at least three lines, plus 8 of padding above and below.
    EXPECT_GE(narrow, 3 * oneLine + 16);
    EXPECT_EQ(row.heightForWidth(2000), std::max(oneLine, 17) + 16);  // the box sits 1 down
    // No layout manages this parentless row, so the height it asked for has to be applied by hand
    // before the child positions are read.
    row.resize(220, narrow);
    row.show();
    QImage image = row.grab().toImage();
    test::saveRender(image, "action-item-wrapped");
    // The box stays at the top; the owner is centred on the wrapped task.
    EXPECT_EQ(row.checkBox()->geometry().top(), 9);
    EXPECT_EQ(row.taskText()->geometry().top(), 8);
    EXPECT_NEAR(row.ownerText()->geometry().center().y(), row.taskText()->geometry().center().y(), 1);
}

}  // namespace
}  // namespace tandro
