/*
 * Drives the onboarding view off screen and reads back its texts, widget states and grabbed
 * pixels. Permissions, analytics and time are faked: the fixture hands the view callbacks over its
 * own fields, so a test grants access by flipping a flag and advancing the manual scheduler until
 * the poll reads it. Clicking the primary button leads from the welcome step to the accessibility
 * step, and finishing runs the callback given to the constructor. Pixels are grabbed only after
 * pending events are processed, so that layout and visibility have settled.
 */
#include "settings/onboarding_view.h"

#include "core/design/design_text.h"
#include "core/design/keycap_illustration.h"
#include "core/design/palette.h"
#include "platform/defaults/user_defaults.h"
#include "platform/key_events/trigger_key.h"
#include "tests/core/design/clipped_texts.h"
#include "tests/core/design/render_support.h"
#include "tests/support/temp_dir.h"
#include "tests/dictation/manual_main_scheduler.h"
#include "tests/support/qt_test_app.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace tandro {
namespace {

using namespace std::chrono_literals;

// The callbacks capture this and read the fields when they are called, so changing mic or trusted
// in mid-test reaches a view that is already built. Views must not outlive the fixture; they are
// locals of the test bodies, which end before it is destroyed.
class OnboardingViewTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Must stay below dir: members are initialised in declaration order, and the path comes from
    // dir.
    UserDefaults defaults{dir / "defaults.json"};
    test::ManualMainScheduler scheduler;
    // Granted from the start, so the welcome step offers "Continue" and its click moves on without
    // a request.
    bool mic = true;
    bool trusted = false;
    int accessibilityRequests = 0;
    std::vector<std::string> events;

    // Qt needs its application object before the first widget is constructed, so it is obtained
    // ahead of the test body.
    void SetUp() override { test::qtApp(); }

    // Scheduler and defaults go in as pointers to the fixture's own objects. speechModelReady
    // stays unset here; the test that depends on it adds its own callback.
    OnboardingFlow::Dependencies dependencies() {
        OnboardingFlow::Dependencies deps;
        deps.micAuthorized = [this] { return mic; };
        // Answers inside the call, so a request could not leave a view waiting.
        deps.requestMicAccess = [](std::function<void()> answered) { answered(); };
        deps.axTrusted = [this] { return trusted; };
        deps.requestAccessibility = [this] { ++accessibilityRequests; };
        // Page views and clicks share one list, which keeps their relative order: "page-welcome",
        // "click-accessibility-btn-get-started".
        deps.trackPageView = [this](const std::string& page) { events.push_back("page-" + page); };
        deps.trackClick = [this](const std::string& page, const std::string& element) {
            events.push_back("click-" + page + "-" + element);
        };
        deps.ensureUserId = [] {};
        deps.scheduler = &scheduler;
        deps.defaults = &defaults;
        return deps;
    }
};

TEST_F(OnboardingViewTest, RendersBothSteps) {
    // The pixel checks compare against light colours, so they hold only while the view draws in
    // the light appearance.
    const QColor background = Palette::background().resolve(Appearance::light);
    OnboardingView view([] {}, dependencies());
    // Qt lays the widget out and counts it as visible without putting a window on the desktop, so
    // isVisible() is still meaningful.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    QCoreApplication::processEvents();
    // The rectangles below are positions in a 700 by 500 picture; a change of size or layout means
    // measuring them again.
    EXPECT_EQ(view.size(), QSize(700, 500));
    EXPECT_FALSE(view.backButton()->isVisible());
    EXPECT_EQ(view.primaryButton()->text(), "Continue");
    QImage welcome = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    test::saveRender(welcome, "onboarding-welcome");
    // The area holds 400 x 300 = 120000 pixels, so 2000 is under 2%: enough to catch missing
    // content while tolerating font differences.
    EXPECT_GT(test::countInk(welcome, QRect(36, 60, 400, 300), background), 2000);  // texts and cards
    EXPECT_GT(test::countInk(welcome, QRect(440, 60, 230, 300), background), 2000);  // the illustration
    // The current page's capsule is orange.
    EXPECT_GT(test::countNear(welcome, QRect(330, 26, 40, 10), Palette::orange().resolve(Appearance::light), 8), 20);

    QTest::mouseClick(view.primaryButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.backButton()->isVisible());
    EXPECT_EQ(view.statusTitle(), "Two ways to enable");
    EXPECT_EQ(view.primaryButton()->text(), "Open Settings");
    QImage accessibility = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    test::saveRender(accessibility, "onboarding-accessibility");
    EXPECT_GT(test::countNear(accessibility, QRect(36, 60, 400, 400), Palette::orangeSoft().resolve(Appearance::light), 2),
              5000);  // the status card

    // Flipping the flag changes nothing by itself; the view learns of it from the poll, whose next
    // tick falls within the second advanced here.
    trusted = true;
    scheduler.advance(1s);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.statusTitle(), "Access granted");
    EXPECT_EQ(view.primaryButton()->text(), "Get started");
    test::saveRender(view.grab().toImage(), "onboarding-accessibility-granted");
}

// The application's use: onboarding in place of the main content until it
// finishes; then the main content shows and dictation is set up once.
TEST_F(OnboardingViewTest, FinishingShowsMainContentAndSetsUpDictationOnce) {
    QStackedWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    // addWidget() hands both raw pointers to the stack, which deletes them with itself.
    auto* main = new QWidget;
    int dictationSetups = 0;
    bool onboardingComplete = false;
    // Runs from inside the view's own click. It switches pages but does not delete the view, so
    // the later calls on onboarding stay valid.
    auto* onboarding = new OnboardingView(
        [&] {
            onboardingComplete = true;
            window.setCurrentWidget(main);
            ++dictationSetups;
        },
        dependencies());
    window.addWidget(onboarding);
    window.addWidget(main);
    window.setCurrentWidget(onboarding);
    window.show();
    QCoreApplication::processEvents();

    QTest::mouseClick(onboarding->primaryButton(), Qt::LeftButton);   // Continue
    QTest::mouseClick(onboarding->primaryButton(), Qt::LeftButton);   // Open Settings
    EXPECT_EQ(accessibilityRequests, 1);
    EXPECT_EQ(window.currentWidget(), onboarding);
    // The same button is kept for both clicks. click() acts without a mouse position, so the
    // second one still arrives after the first has hidden the page.
    QPushButton* getStarted = onboarding->primaryButton();
    // Access is still not granted here; having opened the settings is enough to change the title.
    EXPECT_EQ(getStarted->text(), "Get started");
    getStarted->click();
    getStarted->click();  // a second quick click
    onboarding->flow().finish();
    EXPECT_TRUE(onboardingComplete);
    EXPECT_EQ(window.currentWidget(), main);
    EXPECT_EQ(dictationSetups, 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "click-accessibility-btn-get-started"), 1);
    EXPECT_EQ(events.front(), "page-welcome");
    scheduler.advance(5s);  // hidden now: the poll has stopped
    // A poll that was still re-arming itself would leave an entry in the queue.
    EXPECT_EQ(scheduler.pending(), 0u);
}

}  // namespace
}  // namespace tandro

namespace tandro {
namespace {

// Every text of the view as shown, labels and design texts alike.
QStringList shownTexts(const QWidget& view) {
    QStringList texts;
    // findChildren() also returns widgets on pages not being shown, hence the visibility filter.
    // Labels come before design texts, not in screen order, so callers should search the list
    // rather than index it.
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&view) && !label->text().isEmpty()) texts.append(label->text());
    }
    for (const DesignText* text : view.findChildren<DesignText*>()) {
        if (text->isVisibleTo(&view)) texts.append(text->text());
    }
    return texts;
}

// The key cap drawing of the accessibility step.
QImage illustration(const OnboardingView& view) {
    // The drawing is recognised by having a pixmap and a width of 230; the last match wins, and
    // without one the result is a null image.
    QLabel* picture = nullptr;
    for (QLabel* label : view.findChildren<QLabel*>()) {
        if (!label->pixmap().isNull() && label->width() == 230) picture = label;
    }
    return picture ? picture->pixmap().toImage().convertToFormat(QImage::Format_ARGB32) : QImage();
}

// Both pages name the trigger key chosen in Settings (never "fn" of another
// keyboard), speak of the accessibility bus rather than a permission the
// desktop does not have, cut no line, and follow a new choice at once.
TEST_F(OnboardingViewTest, PagesNameTheChosenKeyAndCutNoLine) {
    // One view serves both rounds, so the second proves that a new key reaches pages already
    // built.
    OnboardingView view([] {}, dependencies());
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    QCoreApplication::processEvents();
    const QRegularExpression fn(QStringLiteral("\\b[Ff]n\\b"));
    struct Key {
        const char* raw;
        const char* name;
    };
    QImage firstCap;
    // The null entry must come first: it tests the default key, and a stored choice is not removed
    // again.
    for (const Key& key : {Key{nullptr, "Right Ctrl"}, Key{"rightAlt", "Right Alt"}}) {
        SCOPED_TRACE(key.name);
        if (key.raw) defaults.setString(kTriggerKeyDefaultsKey, key.raw);
        const QString name = QString::fromUtf8(key.name);
        // Used in picture file names: "Right Ctrl" becomes "right-ctrl".
        const QString suffix = name.toLower().replace(' ', '-');
        while (view.flow().step() > 0) view.flow().goBack();
        QCoreApplication::processEvents();

        QStringList texts = shownTexts(view);
        EXPECT_TRUE(texts.contains("Hold " + name + " anywhere")) << texts.join(" | ").toStdString();
        EXPECT_TRUE(texts.filter(fn).isEmpty()) << texts.filter(fn).join(" | ").toStdString();
        EXPECT_TRUE(texts.contains("Your audio stays on this computer."));
        EXPECT_TRUE(texts.filter("notes service").size() == 1) << texts.join(" | ").toStdString();
        EXPECT_TRUE(texts.filter(QRegularExpression("entirely on this computer|Everything stays")).isEmpty());
        EXPECT_EQ(test::clippedReport(&view), "");
        test::saveRender(view.grab().toImage(), "onboarding-welcome-" + suffix);

        QTest::mouseClick(view.primaryButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        ASSERT_EQ(view.flow().step(), 1);
        texts = shownTexts(view);
        EXPECT_TRUE(texts.contains("Double " + name + " tap to toggle dictation on/off")) << texts.join(" | ").toStdString();
        EXPECT_TRUE(texts.contains("Hold " + name + " and speak \u2014 text appears where your cursor is"));
        EXPECT_TRUE(texts.filter(fn).isEmpty()) << texts.filter(fn).join(" | ").toStdString();
        EXPECT_TRUE(texts.filter(QRegularExpression("Accessibility access|grant this later|Tandro\\.app")).isEmpty())
            << texts.join(" | ").toStdString();
        EXPECT_EQ(texts.filter("accessibility bus").size(), 2) << texts.join(" | ").toStdString();
        EXPECT_EQ(test::clippedReport(&view), "");
        test::saveRender(view.grab().toImage(), "onboarding-accessibility-" + suffix);

        // The key cap carries the name: another key draws another cap, and no name a blank one.
        const QImage cap = illustration(view);
        ASSERT_FALSE(cap.isNull());
        // The blank cap is drawn at the same size and pixel ratio, so a difference comes from the
        // drawing and not from the dimensions.
        EXPECT_NE(cap, KeycapIllustration::render(QString(), QSize(230, 230), cap.devicePixelRatio())
                           .convertToFormat(QImage::Format_ARGB32));
        if (firstCap.isNull()) {
            firstCap = cap;
        } else {
            EXPECT_NE(cap, firstCap);
        }
    }
}

}  // namespace
}  // namespace tandro

namespace tandro {
namespace {

// With access granted, the dictation page says dictation is ready only when its
// speech model is on this computer; before that it says the model downloads the
// first time the user dictates.
TEST_F(OnboardingViewTest, DictationPageSaysWhetherTheSpeechModelIsHere) {
    // Set before the view exists, so the accessibility step already shows access granted without
    // advancing the scheduler.
    trusted = true;
    const struct {
        const char* name;
        bool modelReady;
        const char* said;
    } cases[] = {
        {"model on this computer", true, "Voice dictation is ready to use."},
        {"model not downloaded", false,
         "Voice dictation is set up. Its speech model is not on this computer yet: it downloads the first time you "
         "dictate."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OnboardingFlow::Dependencies deps = dependencies();
        deps.speechModelReady = [&c] { return c.modelReady; };
        OnboardingView view([] {}, std::move(deps));
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        QCoreApplication::processEvents();
        QTest::mouseClick(view.primaryButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        ASSERT_EQ(view.flow().step(), 1);
        ASSERT_EQ(view.statusTitle(), "Access granted");
        const QStringList texts = shownTexts(view);
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.said))) << texts.join(" | ").toStdString();
        // Also rules out the ready wording appearing beside the download text: one match with the
        // model, none without.
        EXPECT_EQ(texts.filter("ready to use").size(), c.modelReady ? 1 : 0);
        EXPECT_EQ(test::clippedReport(&view), "");
    }
}

}  // namespace
}  // namespace tandro
