/*
 * Renders the small shared controls on a RenderHost and compares their size with font metrics and
 * their pixels with the expected colours. Most tests follow one path: place the control at a fixed
 * position, size it from its hint, grab the host, save the picture and sample it. The pulse
 * animation is paused and moved by hand, so its samples do not depend on elapsed time. The fixture
 * starts each test in the light appearance.
 */
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/pulse_modifier.h"
#include "core/design/tq_divider.h"
#include "core/design/tq_save_checkmark.h"
#include "core/design/tq_section_header.h"
#include "core/design/tq_status_pill.h"
#include "core/design/tq_tag.h"

#include "render_support.h"
#include "tests/support/qt_test_app.h"

#include <QAbstractAnimation>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>

#include <gtest/gtest.h>

namespace tandro {
namespace {

using test::pixelNear;

class SharedControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        AppearanceCenter::shared().setAppearance(Appearance::light);
    }
    // Destroyed with the fixture, so a test that switches to dark, as the tag and checkmark tests
    // do, leaves light behind even when an ASSERT ends it early.
    test::LightAppearanceGuard guard_;
};

TEST_F(SharedControlsTest, DividerIsAHalfPointHairlineAcrossTheWidth) {
    test::RenderHost host(QSize(120, 10));
    auto* divider = new TQDivider(&host);
    divider->setGeometry(0, 4, 120, divider->sizeHint().height());
    // Widget heights are whole pixels, so the half point shows as half coverage of one row. For an
    // opaque border colour, `half` below is the average of border and background.
    EXPECT_EQ(divider->height(), 1);
    EXPECT_EQ(divider->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    const QImage image = test::grabWithHost(&host);
    test::saveRender(image, "divider");
    // Half a pixel of border over the background at 1:1 scale, across the full width.
    const QColor half = test::over(Palette::border().withOpacity(0.5).resolve(Appearance::light),
                                   QColor("#F5F4F1"));
    // The first, middle and last columns are sampled, so a line that stops short of either end
    // fails.
    for (int x : {0, 60, 119}) EXPECT_TRUE(pixelNear(image, x, 4, half, 4));
    // The rows directly below and above must be plain background, which shows that the line does
    // not bleed out of row 4.
    EXPECT_TRUE(pixelNear(image, 60, 5, QColor("#F5F4F1")));
    EXPECT_TRUE(pixelNear(image, 60, 3, QColor("#F5F4F1")));
}

TEST_F(SharedControlsTest, SectionHeaderShowsItsLabelInUpperCaseInsideItsPadding) {
    test::RenderHost host(QSize(120, 40));
    auto* header = new TQSectionHeader("Today", &host);
    EXPECT_EQ(header->displayText(), "TODAY");
    header->move(10, 10);
    header->resize(header->sizeHint());

    QFont font = DesignFonts::system(10.5, QFont::Bold);
    // The spacing adds 0.4 per letter, about 2 for the five letters of TODAY. That is more than
    // the tolerance of 1.0, so a header without the spacing fails the width check.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    const QFontMetricsF metrics(font);
    EXPECT_NEAR(header->width(), metrics.horizontalAdvance("TODAY") + 20, 1.0);
    EXPECT_NEAR(header->height(), metrics.height() + 8, 1.0);

    const QImage image = test::grabWithHost(&host);
    test::saveRender(image, "section-header");
    const QColor background("#F5F4F1");
    const QRect box = header->geometry();
    // No ink in the 10-point side padding; ink in the tertiary colour inside.
    EXPECT_EQ(test::countInk(image, QRect(box.left(), box.top(), 9, box.height()), background), 0);
    // QRect::right() is the last column inside the box, so right() - 8 with a width of 9 covers
    // the nine outermost columns. The tenth padding column is left out on both sides, as an
    // antialiased glyph edge may touch it.
    EXPECT_EQ(test::countInk(image, QRect(box.right() - 8, box.top(), 9, box.height()), background), 0);
    EXPECT_GT(test::countNear(image, box.adjusted(10, 4, -10, -4), QColor("#A0A2A8"), 10), 5);
}

TEST_F(SharedControlsTest, TagIsAFilledRoundedChipWithSecondaryText) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        AppearanceCenter::shared().setAppearance(appearance);
        // Built after the switch and without a fill of its own, so the host paints the palette
        // background of the current appearance, which the corner checks expect.
        test::RenderHost host(QSize(100, 40));
        auto* tag = new TQTag("design", &host);
        tag->move(10, 10);
        tag->resize(tag->sizeHint());
        const QFontMetricsF metrics(DesignFonts::system(10.5));
        // The text has 7 of padding on each side and 2 above and below. The samples at left + 3
        // and in the top row fall in that padding, where no glyph can disturb the fill colour.
        EXPECT_NEAR(tag->width(), metrics.horizontalAdvance("design") + 14, 1.0);
        EXPECT_NEAR(tag->height(), metrics.height() + 4, 1.0);

        const QImage image = test::grabWithHost(&host);
        const bool dark = appearance == Appearance::dark;
        test::saveRender(image, dark ? "tag-dark" : "tag-light");
        const QColor fill = Palette::fill().resolve(appearance);
        const QColor background = Palette::background().resolve(appearance);
        const QRect box = tag->geometry();
        EXPECT_TRUE(pixelNear(image, box.left() + 3, box.center().y(), fill));
        EXPECT_TRUE(pixelNear(image, box.center().x(), box.top(), fill));
        // Radius-4 corners: the corner pixel shows the background.
        EXPECT_TRUE(pixelNear(image, box.left(), box.top(), background, 6));
        EXPECT_TRUE(pixelNear(image, box.right(), box.bottom(), background, 6));
        EXPECT_GT(test::countNear(image, box.adjusted(7, 2, -7, -2), Palette::textSecondary().resolve(appearance), 12), 3);
    }
}

TEST_F(SharedControlsTest, StatusPillShowsWordDotAndColoursOfItsStatus) {
    struct Case {
        MeetingStatus status;
        const char* word;
        bool dot;
        QColor foreground;
        QColor background;  // over the light window background
    };
    // The failed status has a translucent background, so its expected colour is composited over
    // this one. Alpha 31 of 255 is about 12 percent: red 255 over 245 gives about 246.
    const QColor window("#F5F4F1");
    const Case cases[] = {
        {MeetingStatus::recording, "Recording", true, QColor("#E5443B"), QColor("#FBE8E6")},
        {MeetingStatus::transcribing, "Transcribing", true, QColor("#B5803A"), QColor("#F6EBD7")},
        {MeetingStatus::summarizing, "Summarizing", true, QColor("#B5803A"), QColor("#F6EBD7")},
        {MeetingStatus::ready, "Ready", false, QColor("#4A7C59"), QColor("#E2EDE5")},
        {MeetingStatus::failed, "Failed", false, QColor(255, 59, 48),
         test::over(QColor(255, 59, 48, 31), window)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const auto look = TQStatusPill::lookFor(c.status);
        EXPECT_EQ(look.word, c.word);
        EXPECT_EQ(look.hasDot, c.dot);

        test::RenderHost host(QSize(140, 40));
        auto* pill = new TQStatusPill(c.status, &host);
        pill->move(10, 10);
        pill->adjustSize();
        // isVisible() is true only once the parents are shown, and the pulse runs only on screen,
        // so the dot checks below need a shown host.
        host.show();
        if (c.dot) {
            pill->pulse()->animation()->pause();  // hold the pulse at full opacity
            pill->pulse()->animation()->setCurrentTime(0);
        }

        const QFontMetricsF metrics(DesignFonts::system(11, QFont::DemiBold));
        // A dot takes 6 plus a gap of 5 before the word, and the padding is 8 on each side. With a
        // dot the pill is therefore the word's width plus 27, without one the width plus 16.
        const qreal content = metrics.horizontalAdvance(c.word) + (c.dot ? 6 + 5 : 0);
        EXPECT_NEAR(pill->width(), content + 16, 1.5);
        EXPECT_NEAR(pill->height(), metrics.height() + 6, 1.0);
        EXPECT_EQ(pill->dot()->isVisible(), c.dot);
        // pulsing() stays true although the animation was paused above: it does not report whether
        // the animation is advancing.
        EXPECT_EQ(pill->pulse()->pulsing(), c.dot);  // a hidden dot does not pulse

        const QImage image = test::grabWithHost(&host);
        test::saveRender(image, QString("pill-%1").arg(QString(c.word).toLower()));
        const QRect box = pill->geometry();
        // Background inside the right padding; capsule ends leave the corners bare.
        EXPECT_TRUE(pixelNear(image, box.right() - 4, box.center().y(), c.background));
        EXPECT_TRUE(pixelNear(image, box.left(), box.top(), window, 8));
        if (c.dot) {
            // The dot's position is relative to its parent, while pixels are sampled in host
            // coordinates, so it is mapped first.
            const QRect dot(pill->dot()->mapTo(&host, QPoint(0, 0)), pill->dot()->size());
            EXPECT_EQ(dot.size(), QSize(6, 6));
            EXPECT_EQ(dot.left() - box.left(), 8);
            EXPECT_NEAR(dot.center().y(), box.center().y(), 1);
            EXPECT_TRUE(pixelNear(image, dot.left() + 3, dot.top() + 3, c.foreground, 6));
        }
        EXPECT_GT(test::countNear(image, box.adjusted(8, 3, -8, -3), c.foreground, 10), 5);
        host.hide();
    }
}

TEST_F(SharedControlsTest, PulseFadesToFortyPercentAndBackWhileOnScreen) {
    test::RenderHost host(QSize(60, 30), QColor(Qt::white));
    auto* target = new test::RenderHost(QSize(20, 20), QColor(Qt::black));
    // The RenderHost constructor takes no parent, so the target becomes a child here. From then on
    // the host owns it, and showing or hiding the host reaches it.
    target->setParent(&host);
    target->move(20, 5);
    PulseModifier* pulse = PulseModifier::apply(target);
    EXPECT_FALSE(pulse->pulsing());
    EXPECT_DOUBLE_EQ(pulse->opacity(), 1.0);

    host.show();
    EXPECT_TRUE(pulse->pulsing());
    // Kept in a variable until the end of the test: the same animation object has to run again
    // after the host was hidden and shown.
    QAbstractAnimation* animation = pulse->animation();
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
    EXPECT_EQ(animation->loopCount(), -1);
    EXPECT_EQ(animation->duration(), 1800);  // 0.9 s each way
    animation->pause();
    struct Case {
        int ms;
        qreal opacity;
    };
    // One loop falls from 1.0 to 0.4 in 900 ms and climbs back in the next 900. The last case lies
    // in the second loop: 2700 - 1800 = 900, so the opacity is 0.4 again.
    for (Case c : {Case{0, 1.0}, Case{450, 0.7}, Case{900, 0.4}, Case{1350, 0.7}, Case{1800 + 900, 0.4}}) {
        SCOPED_TRACE(c.ms);
        animation->setCurrentTime(c.ms);
        EXPECT_NEAR(pulse->opacity(), c.opacity, 0.01);
    }
    animation->setCurrentTime(900);
    const QImage image = test::grabWithHost(&host);
    test::saveRender(image, "pulse-dimmed");
    // Black at 40 percent over white leaves 0.4 * 0 + 0.6 * 1 = 0.6 in each channel, a grey of
    // 153.
    EXPECT_TRUE(pixelNear(image, 30, 15, QColor::fromRgbF(0.6f, 0.6f, 0.6f), 4));

    // Off screen it stops at full opacity and starts afresh when shown again.
    host.hide();
    EXPECT_FALSE(pulse->pulsing());
    EXPECT_DOUBLE_EQ(pulse->opacity(), 1.0);
    host.show();
    EXPECT_TRUE(pulse->pulsing());
    EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
}

TEST_F(SharedControlsTest, SaveCheckmarkIsAGreenFilledCircleWithAGreenGlow) {
    test::RenderHost host(QSize(40, 40), QColor(Qt::white));
    auto* check = new TQSaveCheckmark(&host);
    check->move(10, 10);
    check->resize(check->sizeHint());
    auto* shadow = check->shadow();
    EXPECT_EQ(shadow->offset(), QPointF(0, 1));
    EXPECT_DOUBLE_EQ(shadow->blurRadius(), 4);
    // rgb() leaves the alpha out, so the strength of the glow is checked on its own.
    EXPECT_EQ(shadow->color().rgb(), QColor("#4A7C59").rgb());
    EXPECT_NEAR(shadow->color().alphaF(), 0.35, 0.01);

    const QImage image = test::grabWithHost(&host);
    test::saveRender(image, "save-checkmark");
    const QRect box = check->geometry();
    EXPECT_GT(test::countNear(image, box, QColor("#4A7C59"), 6), 40);

    AppearanceCenter::shared().setAppearance(Appearance::dark);
    // The shadow effect stores a colour of its own, so an appearance change has to update it;
    // repainting the control alone would keep the light green.
    EXPECT_EQ(shadow->color().rgb(), QColor("#80B58E").rgb());
}

TEST_F(SharedControlsTest, SwitchingAppearanceRepaintsControlsAlreadyOnScreen) {
    test::RenderHost host(QSize(100, 40));
    auto* tag = new TQTag("live", &host);
    tag->move(10, 10);
    tag->resize(tag->sizeHint());
    QImage image = test::grabWithHost(&host);
    // The tag starts at x = 10, so column 13 lies in its left padding and shows the fill, not
    // text.
    EXPECT_TRUE(pixelNear(image, 13, tag->geometry().center().y(), QColor("#F4F3F0")));
    // Switches this one window rather than the whole process; the tag and the host background must
    // both resolve their colours through it.
    AppearanceCenter::shared().setWindowAppearance(&host, Appearance::dark);
    image = test::grabWithHost(&host);
    EXPECT_TRUE(pixelNear(image, 13, tag->geometry().center().y(), QColor("#2A2B2E")));
    EXPECT_TRUE(pixelNear(image, 1, 1, QColor("#161617")));
}

}  // namespace
}  // namespace tandro
