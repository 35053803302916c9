/*
 * Checks that SecondaryButtonStyle turns a plain QPushButton into an outlined, raised button that
 * shrinks while pressed. One test renders it in both appearances and samples pixels; the other
 * sends a mouse press and release and reads the scale after each. The appearance is shared by the
 * whole process, so TearDown puts light back.
 */
#include "core/design/secondary_button_style.h"

#include "core/design/design_easing.h"
#include "core/design/design_fonts.h"
#include "render_support.h"
#include "tests/support/qt_test_app.h"

#include <QFontMetricsF>
#include <QPushButton>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace tandro {
namespace {

using test::pixelNear;

class SecondaryButtonStyleTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApp(); }
    void TearDown() override { AppearanceCenter::shared().setAppearance(Appearance::light); }
    // Jumps the button's animation to its end, so a test needs no real waiting. A failed ASSERT
    // leaves only this helper; the calling test carries on.
    static void settle(QPushButton* button) {
        auto* animation = button->findChild<QVariantAnimation*>();
        ASSERT_NE(animation, nullptr);
        animation->setCurrentTime(animation->duration());
    }
};

TEST_F(SecondaryButtonStyleTest, OutlinedRaisedBodyInBothAppearances) {
    const struct {
        Appearance appearance;
        const char* name;
        QColor window, raised, border, text;
    } cases[] = {
        {Appearance::light, "secondary-button-light", QColor("#F5F4F1"), QColor("#FFFFFF"), QColor("#E6E5E1"),
         QColor("#1B1C1F")},
        {Appearance::dark, "secondary-button-dark", QColor(), QColor("#232426"), QColor("#33343A"),
         QColor("#ECEDEE")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppearanceCenter::shared().setAppearance(c.appearance);
        // Mid-grey is far from the border and raised colours of both cases, so a bare corner
        // cannot pass for part of the button.
        test::RenderHost host(QSize(200, 60), QColor("#808080"));
        auto* button = new QPushButton("Share", &host);
        SecondaryButtonStyle::apply(button);
        button->move(10, 10);
        button->resize(button->sizeHint());
        host.show();

        const QFontMetricsF metrics(DesignFonts::system(13, QFont::Medium));
        // The padding is 12 on each side and 6 above and below; the text search further down
        // insets the box by the same amounts.
        EXPECT_NEAR(button->width(), metrics.horizontalAdvance("Share") + 24, 1.0);
        EXPECT_NEAR(button->height(), metrics.height() + 12, 1.0);

        const QImage image = test::grabWithHost(&host);
        test::saveRender(image, c.name);
        const QRect box = button->geometry();
        EXPECT_TRUE(pixelNear(image, box.left(), box.center().y(), c.border, 12));  // outline inside the edge
        EXPECT_TRUE(pixelNear(image, box.center().x(), box.top(), c.border, 12));
        EXPECT_TRUE(pixelNear(image, box.left() + 4, box.center().y(), c.raised));
        EXPECT_TRUE(pixelNear(image, box.left(), box.top(), QColor("#808080"), 12));  // radius-8 corner
        // Antialiasing leaves few glyph pixels at the full text colour, hence the wide tolerance
        // and the low count.
        EXPECT_GT(test::countNear(image, box.adjusted(12, 6, -12, -6), c.text, 40), 10);
    }
}

TEST_F(SecondaryButtonStyleTest, ShrinksWhilePressedAndReturnsOnRelease) {
    AppearanceCenter::shared().setAppearance(Appearance::light);
    QPushButton button("Cancel");
    SecondaryButtonStyle::apply(&button);
    button.resize(button.sizeHint());
    button.show();
    QTest::mousePress(&button, Qt::LeftButton);
    auto* animation = button.findChild<QVariantAnimation*>();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->duration(), 60);
    EXPECT_EQ(animation->easingCurve(), DesignEasing::easeOut());
    // Without settling, scaleOf() could still report a value between 1.0 and 0.98.
    settle(&button);
    EXPECT_DOUBLE_EQ(SecondaryButtonStyle::scaleOf(&button), 0.98);
    QTest::mouseRelease(&button, Qt::LeftButton);
    settle(&button);
    EXPECT_DOUBLE_EQ(SecondaryButtonStyle::scaleOf(&button), 1.0);
}

}  // namespace
}  // namespace tandro
