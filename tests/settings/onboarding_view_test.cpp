#include "settings/onboarding_view.h"

#include "core/design/palette.h"
#include "tests/core/design/render_support.h"
#include "tests/dictation/manual_main_scheduler.h"
#include "tests/support/qt_test_app.h"

#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace tandro {
namespace {

using namespace std::chrono_literals;

class OnboardingViewTest : public ::testing::Test {
protected:
    test::ManualMainScheduler scheduler;
    bool mic = true;
    bool trusted = false;
    int accessibilityRequests = 0;
    std::vector<std::string> events;

    void SetUp() override { test::qtApp(); }

    OnboardingFlow::Dependencies dependencies() {
        OnboardingFlow::Dependencies deps;
        deps.micAuthorized = [this] { return mic; };
        deps.requestMicAccess = [](std::function<void()> answered) { answered(); };
        deps.axTrusted = [this] { return trusted; };
        deps.requestAccessibility = [this] { ++accessibilityRequests; };
        deps.trackPageView = [this](const std::string& page) { events.push_back("page-" + page); };
        deps.trackClick = [this](const std::string& page, const std::string& element) {
            events.push_back("click-" + page + "-" + element);
        };
        deps.ensureUserId = [] {};
        deps.scheduler = &scheduler;
        return deps;
    }
};

TEST_F(OnboardingViewTest, RendersBothSteps) {
    const QColor background = Palette::background().resolve(Appearance::light);
    OnboardingView view([] {}, dependencies());
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.size(), QSize(700, 500));
    EXPECT_FALSE(view.backButton()->isVisible());
    EXPECT_EQ(view.primaryButton()->text(), "Continue");
    QImage welcome = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    test::saveRender(welcome, "onboarding-welcome");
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
    auto* main = new QWidget;
    int dictationSetups = 0;
    bool onboardingComplete = false;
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
    QPushButton* getStarted = onboarding->primaryButton();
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
    EXPECT_EQ(scheduler.pending(), 0u);
}

}  // namespace
}  // namespace tandro
