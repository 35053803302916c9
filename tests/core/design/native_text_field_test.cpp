/*
 * Checks a text field that is tied to its caller's value through a Binding. Typing goes out
 * through the binding's setter at once, while a value changed from outside comes in when refresh()
 * is called. The remaining tests check the look, in palette entries and in rendered pixels, and
 * that a click brings an inactive window forward and starts editing.
 */
#include "core/design/native_text_field.h"

#include "core/design/focus_stealing_text_field.h"
#include "core/design/inset_text_field_cell.h"
#include "render_support.h"
#include "tests/support/qt_test_app.h"

#include <QApplication>
#include <QFontInfo>
#include <QTest>

#include <gtest/gtest.h>

namespace tandro {
namespace {

// The appearance is shared by the whole process, so each test begins by setting it to light
// instead of relying on what ran before.
class NativeTextFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        AppearanceCenter::shared().setAppearance(Appearance::light);
    }
};

TEST_F(NativeTextFieldTest, TypingWritesTheCallersTextAfterEveryKeystroke) {
    QStringList writes;
    QString value;
    // The setter logs every write as well as storing it, so both the number and the order of
    // writes can be checked.
    Binding<QString> binding{[&] { return value; }, [&](const QString& v) { value = v; writes << v; }};
    NativeTextField field("Name this meeting (optional)", binding);
    field.show();
    QTest::keyClicks(field.field(), "Sync");
    EXPECT_EQ(value, "Sync");
    EXPECT_EQ(writes, (QStringList{"S", "Sy", "Syn", "Sync"}));

    // Setting the text from outside reaches the field on the next refresh and is
    // not written back.
    value = "Weekly sync";
    // Emptied after the outside change, so anything logged from here on would come from refresh()
    // itself.
    writes.clear();
    field.refresh();
    EXPECT_EQ(field.field()->text(), "Weekly sync");
    EXPECT_TRUE(writes.isEmpty());

    // When nothing differs the field (and its caret) is left alone.
    field.field()->setCursorPosition(3);
    field.refresh();
    // Setting the text again would move the caret to the end, so a caret still at 3 shows the text
    // was not set.
    EXPECT_EQ(field.field()->cursorPosition(), 3);
}

TEST_F(NativeTextFieldTest, LooksFramelessInsetWithTertiaryPlaceholder) {
    auto text = Binding<QString>::shared();
    test::RenderHost host(QSize(260, 40));
    auto* field = new NativeTextField("Name this meeting (optional)", text, &host);
    field->setGeometry(10, 5, 240, 30);
    host.show();

    FocusStealingTextField* edit = field->field();
    EXPECT_FALSE(edit->hasFrame());
    EXPECT_EQ(edit->textMargins(), QMargins(12, 0, 12, 0));
    // The inset comes off both sides: 100 − 2 × 12 = 76, with the height untouched.
    EXPECT_EQ(InsetTextFieldCell::drawingRect(QRect(0, 0, 100, 20)), QRect(12, 0, 76, 20));
    EXPECT_EQ(QFontInfo(edit->font()).family(), "Inter");
    EXPECT_NEAR(QFontInfo(edit->font()).pixelSize(), 13, 0.5);
    EXPECT_EQ(edit->placeholderText(), "Name this meeting (optional)");
    EXPECT_EQ(edit->palette().color(QPalette::PlaceholderText), QColor("#A0A2A8"));
    EXPECT_EQ(edit->palette().color(QPalette::Text), QColor("#1B1C1F"));

    QImage image = test::grabWithHost(&host);
    test::saveRender(image, "text-field-placeholder");
    const QColor window("#F5F4F1");
    const QRect box = field->geometry();
    // No background or frame: only the placeholder's ink, starting after the inset.
    EXPECT_EQ(test::countInk(image, QRect(box.left(), box.top(), 12, box.height()), window), 0);
    EXPECT_EQ(test::countInk(image, QRect(box.left(), box.top(), box.width(), 2), window), 0);
    EXPECT_GT(test::countNear(image, box, QColor("#A0A2A8"), 12), 10);

    // A new placeholder takes effect while on screen; the dark appearance
    // switches both colours.
    field->setPlaceholder("Untitled");
    EXPECT_EQ(edit->placeholderText(), "Untitled");
    AppearanceCenter::shared().setAppearance(Appearance::dark);
    // Read straight after the switch with no event processing between, so the field must update
    // its palette during the call.
    EXPECT_EQ(edit->palette().color(QPalette::PlaceholderText), QColor("#6F737A"));
    EXPECT_EQ(edit->palette().color(QPalette::Text), QColor("#ECEDEE"));
    // Back to light before the next picture, which is compared with the light window and text
    // colours.
    AppearanceCenter::shared().setAppearance(Appearance::light);

    text.set("Planning");
    field->refresh();
    image = test::grabWithHost(&host);
    test::saveRender(image, "text-field-text");
    EXPECT_EQ(test::countInk(image, QRect(box.left(), box.top(), 12, box.height()), window), 0);
    EXPECT_GT(test::countNear(image, box, QColor("#1B1C1F"), 12), 10);
}

TEST_F(NativeTextFieldTest, AClickIntoAnInactiveWindowActivatesItAndStartsEditing) {
    auto text = Binding<QString>::shared();
    QWidget fieldWindow;
    auto* field = new NativeTextField("Name", text, &fieldWindow);
    field->setGeometry(0, 0, 200, 30);
    QWidget other;
    fieldWindow.show();
    other.show();
    other.activateWindow();
    // The other window must really be active first, or the click below would prove nothing.
    ASSERT_TRUE(test::processEventsUntil([&] { return QApplication::activeWindow() == &other; }));

    // The synthetic click is delivered straight to the widget, so activation has to come from the
    // field's own handling and not from the window system.
    QTest::mouseClick(field->field(), Qt::LeftButton, {}, QPoint(40, 15));
    // Activation arrives through the event queue, hence the wait before focus and typing are
    // checked.
    EXPECT_TRUE(test::processEventsUntil([&] { return QApplication::activeWindow() == &fieldWindow; }));
    EXPECT_TRUE(field->field()->hasFocus());
    QTest::keyClicks(field->field(), "ok");
    EXPECT_EQ(text.get(), "ok");
}

}  // namespace
}  // namespace tandro
