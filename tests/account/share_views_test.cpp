/*
 * Exercises the share popover and the toast as real widgets on top of a real ShareService, with
 * fakes only at the edges. Sharing services record what they are handed, and delayed work is
 * collected and run by hand, so no test waits for real time. Tests find buttons by object name or
 * share target, click them, and then compare the widget, the service and the stored defaults. The
 * last test paints both views offscreen and checks sizes and colours in the images.
 */
#include "account/share_popover_view.h"
#include "account/share_tile_button.h"
#include "account/share_toast_view.h"
#include "core/design/design_text.h"
#include "core/design/painted_button.h"
#include "core/grapheme_text.h"

#include "tests/core/design/render_support.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tandro {
namespace {

using namespace std::chrono_literals;

// Sharing services of a test: which names exist, and what each was handed.
class FakeSharing : public SharingServices {
public:
    // Tests may change this list while a popover is open, to play a service that is installed
    // later.
    QStringList installed;
    struct Share {
        QString service;
        QString message;
        QUrl link;
    };
    std::vector<Share> shares;

    bool isAvailable(const QString& name) const override { return installed.contains(name); }
    bool perform(const QString& name, const QString& message, const QUrl& link) override {
        // Checks the name again instead of relying on isAvailable() having been asked; a refused
        // share leaves no record.
        if (!installed.contains(name)) return false;
        shares.push_back({name, message, link});
        return true;
    }
};

void saveAccountRender(const QImage& image, const QString& name) {
    test::saveRenderIn(QStringLiteral("account-renders"), image, name);
}

// The popover and the toast get plain pointers to the service, and the popover one to sharing too.
// The tests hold the views as locals, so those are gone before the fixture's members.
class ShareViewsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    std::vector<std::string> events;
    std::unique_ptr<ShareService> service;
    FakeSharing sharing;
    int dismissed = 0;
    // Delayed tasks with their delays, in the order they were handed over. Nothing runs them until
    // a test calls one.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> deferred;
    int pickersShown = 0;

    void SetUp() override {
        // The application object has to exist before the first widget is made.
        test::qtApp();
        ShareService::Dependencies dependencies;
        dependencies.defaults = &defaults;
        dependencies.track = [this](const std::string& name) { events.push_back(name); };
        service = std::make_unique<ShareService>(std::move(dependencies));
        // Only mail is available at the start, so the other service tiles begin dimmed; copying
        // the link needs no service.
        sharing.installed = {*shareTargetServiceName(ShareTarget::mail)};
    }

    // The environment replaces the timer and the picker with fixture callbacks, and closing the
    // popover only raises a counter.
    std::unique_ptr<SharePopoverView> makePopover() {
        SharePopoverView::Environment environment;
        environment.service = service.get();
        environment.sharing = &sharing;
        environment.defer = [this](std::chrono::milliseconds delay, std::function<void()> task) {
            deferred.emplace_back(delay, std::move(task));
        };
        environment.picker = [this](QWidget*, const QString&, const QUrl&) { ++pickersShown; };
        return std::make_unique<SharePopoverView>(std::move(environment), [this] { ++dismissed; });
    }

    // Gives null when no tile has the target. The callers use the result directly, so the target
    // must be one the popover shows.
    static ShareTileButton* tile(SharePopoverView& popover, ShareTarget target) {
        for (ShareTileButton* candidate : popover.tiles()) {
            if (candidate->target() == target) return candidate;
        }
        return nullptr;
    }
};

TEST_F(ShareViewsTest, MessageIsCutAtTheLimitAndTheCounterWarnsOnTheWay) {
    auto popover = makePopover();
    EXPECT_EQ(popover->message(), ShareService::defaultShareMessage());
    struct Case {
        int length;
        int shown;
    };
    // The lengths sit on both sides of each limit: 239 is still plain, 240 to 279 is amber, 280 is
    // red yet uncut, and 400 is cut to 280.
    for (const Case c : {Case{239, 239}, Case{240, 240}, Case{279, 279}, Case{280, 280}, Case{400, 280}}) {
        SCOPED_TRACE(c.length);
        // Each emoji with its skin tone is one character the user sees.
        QString text;
        // Such an emoji takes four UTF-16 units, so 280 visible characters are 140 * 4 + 140 = 700
        // units. A cut made by QString size would stop far too early or split an emoji.
        for (int i = 0; i < c.length; ++i) text += (i % 2 == 0) ? QStringLiteral("👍🏽") : QStringLiteral("a");
        popover->setMessage(text);
        EXPECT_EQ(GraphemeText::count(popover->message()), c.shown);
        // The kept text must be an untouched beginning of the input, not merely of the right
        // length.
        EXPECT_TRUE(text.startsWith(popover->message()));
        auto* counter = popover->findChild<DesignText*>("share-counter");
        ASSERT_NE(counter, nullptr);
        EXPECT_EQ(counter->text(), SharePopoverView::counterText(c.shown));
        // The limit of 280 is tested first because such a count also passes the test for 240. Both
        // colours are resolved for the same widget, so concrete values are compared.
        const QColor expected = (c.shown >= 280   ? Palette::red()
                                 : c.shown >= 240 ? Palette::amber()
                                                  : Palette::textTertiary())
                                    .resolve(counter);
        EXPECT_EQ(counter->color().resolve(counter), expected);
    }
    // Typing into the editor goes through the same cut.
    auto* editor = popover->findChild<QPlainTextEdit*>("share-message");
    // One x is one UTF-16 unit, so size() can stand in for the character count here. The editor
    // itself must be shortened too, not only the message taken from it.
    editor->setPlainText(QString(300, QLatin1Char('x')));
    EXPECT_EQ(popover->message().size(), 280);
    EXPECT_EQ(editor->toPlainText().size(), 280);
}

TEST_F(ShareViewsTest, CopyLinkPutsOnlyTheLinkOnTheClipboardAndCountsOneShare) {
    auto popover = makePopover();
    // A known earlier text shows that the click replaces the clipboard's contents.
    QApplication::clipboard()->setText("earlier");
    QTest::mouseClick(tile(*popover, ShareTarget::copyLink), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(),
              ShareService::shareURL(ShareTarget::copyLink).toString(QUrl::FullyEncoded));
    EXPECT_TRUE(popover->isSuccess());
    EXPECT_TRUE(popover->copiedLink());
    EXPECT_EQ(tile(*popover, ShareTarget::copyLink)->caption(), "Copied");
    EXPECT_EQ(popover->findChild<QLabel*>("share-success-text")->text(),
              "Copied to clipboard. Thanks for spreading the word — it helps a lot.");
    EXPECT_EQ(defaults.intValue(ShareService::kCountKey), 1);
    EXPECT_EQ(events, std::vector<std::string>{"share_sent"});

    // Another friend: default message again, composer back, tile back.
    popover->setMessage("edited");
    popover->shareAgain();
    EXPECT_FALSE(popover->isSuccess());
    EXPECT_FALSE(popover->copiedLink());
    EXPECT_EQ(popover->message(), ShareService::defaultShareMessage());
    EXPECT_EQ(tile(*popover, ShareTarget::copyLink)->caption(), "Copy link");
}

TEST_F(ShareViewsTest, InstalledServicesGetMessageAndLinkAndMissingOnesAreDimmedAndInert) {
    auto popover = makePopover();
    popover->setMessage("Have a look");
    QTest::mouseClick(tile(*popover, ShareTarget::mail), Qt::LeftButton);
    ASSERT_EQ(sharing.shares.size(), 1u);
    EXPECT_EQ(sharing.shares[0].message, "Have a look");
    // The link carries the campaign of the tile that was clicked, not a common one.
    EXPECT_EQ(sharing.shares[0].link, ShareService::shareURL(ShareTarget::mail));
    EXPECT_TRUE(popover->isSuccess());
    EXPECT_EQ(popover->findChild<QLabel*>("share-success-text")->text(),
              "Your friend will get the link. Thanks for spreading the word — it helps a lot.");
    EXPECT_EQ(defaults.intValue(ShareService::kCountKey), 1);

    popover->shareAgain();
    // Tries both ways in. The click is stopped by the disabled tile, but performShare() goes past
    // the button and has to refuse by itself.
    for (ShareTarget target : {ShareTarget::messages, ShareTarget::whatsapp, ShareTarget::slack, ShareTarget::airdrop}) {
        SCOPED_TRACE(shareTargetTitle(target).toStdString());
        ShareTileButton* missing = tile(*popover, target);
        EXPECT_FALSE(missing->isEnabled());
        EXPECT_EQ(missing->toolTip(), shareTargetTitle(target) + " is not installed");
        QTest::mouseClick(missing, Qt::LeftButton);
        popover->performShare(target);
    }
    // The one share and the count of 1 are still those of the mail tile above.
    EXPECT_EQ(sharing.shares.size(), 1u);
    EXPECT_FALSE(popover->isSuccess());
    EXPECT_EQ(defaults.intValue(ShareService::kCountKey), 1);
    EXPECT_EQ(tile(*popover, ShareTarget::mail)->toolTip(), "");

    // Availability is asked afresh: a service installed meanwhile works.
    sharing.installed << *shareTargetServiceName(ShareTarget::slack);
    popover->performShare(ShareTarget::slack);
    EXPECT_EQ(sharing.shares.size(), 2u);
}

TEST_F(ShareViewsTest, MoreOptionsClosesAtOnceAndCountsTheShareWhenTheOfferIsMade) {
    auto popover = makePopover();
    popover->findChild<QPushButton*>("share-more")->click();
    EXPECT_EQ(dismissed, 1);
    // Empty rather than 0: closing the popover has written no count yet.
    EXPECT_EQ(defaults.intValue(ShareService::kCountKey), std::nullopt);
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred[0].first, 250ms);
    // The deferred task must therefore carry what it needs and not reach back into the popover.
    // The service it counts with still belongs to the fixture.
    popover.reset();  // the popover is gone before the offer
    deferred[0].second();
    EXPECT_EQ(defaults.intValue(ShareService::kCountKey), 1);
}

TEST_F(ShareViewsTest, ToastAnswersEndSnoozeOrOpenTheInvitation) {
    // One entry for each scheduled timer: its task and a cancel flag. The flag is shared because
    // the cancel function and this list both need it, and it is read after the toast is gone.
    std::vector<std::pair<std::function<void()>, std::shared_ptr<bool>>> scheduled;
    // Stands in for the timer: it keeps the task and returns a function that cancels it. The only
    // delay the toast may ask for is eight seconds.
    auto schedule = [&](std::chrono::milliseconds delay, std::function<void()> task) {
        EXPECT_EQ(delay, 8000ms);
        auto cancelled = std::make_shared<bool>(false);
        scheduled.emplace_back(std::move(task), cancelled);
        return std::function<void()>([cancelled] { *cancelled = true; });
    };
    // Behaves like a timer running out: a cancelled task is not run. The index counts the timers
    // scheduled so far, one for each toast shown.
    auto fire = [&](std::size_t index) {
        if (!*scheduled[index].second) scheduled[index].first();
    };

    // Left alone for eight seconds: hidden and snoozed.
    {
        service->presentToast();
        ShareToastView toast(service.get(), schedule);
        toast.show();
        ASSERT_EQ(scheduled.size(), 1u);
        fire(0);
        EXPECT_FALSE(service->showToast());
        EXPECT_TRUE(service->toastSnoozedUntil().has_value());
        // Running out of time only snoozes; the seen key stays unset, so the toast can come back
        // later.
        EXPECT_FALSE(defaults.contains(ShareService::kToastSeenKey));
    }
    // "Share" within the eight seconds: popover open, never again, never snoozed later.
    defaults.remove(ShareService::kSnoozedUntilKey);
    {
        service->presentToast();
        ShareToastView toast(service.get(), schedule);
        toast.show();
        toast.findChild<QPushButton*>("toast-share")->click();
        EXPECT_TRUE(service->showSharePopover());
        EXPECT_EQ(defaults.boolValue(ShareService::kToastSeenKey), true);
        toast.hide();  // the host removes it
        // Lets the eight seconds pass after the answer. If the timer were still live, its task
        // would snooze a toast that has already been settled.
        fire(1);
        EXPECT_FALSE(service->toastSnoozedUntil().has_value());
    }
    // "Not now": never again; the close button: snoozed.
    defaults.remove(ShareService::kToastSeenKey);
    {
        service->presentToast();
        ShareToastView toast(service.get(), schedule);
        toast.show();
        QTest::mouseClick(toast.findChild<PaintedButton*>("toast-not-now"), Qt::LeftButton);
        EXPECT_EQ(defaults.boolValue(ShareService::kToastSeenKey), true);
        EXPECT_FALSE(service->showToast());
        // Checked before the close button is tried, since that one does set a snooze.
        EXPECT_FALSE(service->toastSnoozedUntil().has_value());
        // Presents the toast again so that the same view can also be tried with its other button.
        service->presentToast();
        auto* close = toast.findChild<PaintedButton*>("toast-dismiss");
        EXPECT_EQ(close->toolTip(), "Dismiss");
        QTest::mouseClick(close, Qt::LeftButton);
        EXPECT_FALSE(service->showToast());
        EXPECT_TRUE(service->toastSnoozedUntil().has_value());
    }
    // A toast destroyed before its time leaves no timer behind.
    EXPECT_TRUE(*scheduled.back().second);
}

TEST_F(ShareViewsTest, PopoverAndToastRenderOffscreen) {
    // Pins the light appearance, so the colours expected below do not depend on the desktop's
    // theme.
    test::LightAppearanceGuard guard;
    auto popover = makePopover();
    // Lets the popover be laid out and painted as if shown, without a window appearing.
    popover->setAttribute(Qt::WA_DontShowOnScreen);
    popover->show();
    popover->adjustSize();
    const QImage composer = popover->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    saveAccountRender(composer, "share-popover");
    // The image width counts device pixels, so 380 also shows that one pixel is one widget unit,
    // which the coordinates below rely on.
    EXPECT_EQ(composer.width(), 380);
    EXPECT_TRUE(test::pixelNear(composer, 4, 4, Palette::surface().resolve(popover.get())));
    // The unavailable Slack tile is drawn at 45 %: its caption is fainter than Mail's.
    ShareTileButton* slack = tile(*popover, ShareTarget::slack);
    ShareTileButton* mail = tile(*popover, ShareTarget::mail);
    // The image covers the whole popover, so a tile's rectangle has to be mapped into the
    // popover's coordinates first.
    auto area = [&](QWidget* widget) { return QRect(widget->mapTo(popover.get(), QPoint(0, 0)), widget->size()); };
    const QColor raised = Palette::surfaceRaised().resolve(slack);
    // The two captions differ in wording, so the test asks for less than half the ink instead of
    // an exact 45 %.
    EXPECT_LT(test::countInk(composer, area(slack), raised, 40), test::countInk(composer, area(mail), raised, 40) / 2);

    QTest::mouseClick(tile(*popover, ShareTarget::copyLink), Qt::LeftButton);
    popover->adjustSize();
    saveAccountRender(popover->grab().toImage(), "share-popover-success");

    test::RenderHost host(QSize(310, 200));
    // The host owns the toast as its parent, so it is not deleted here. The schedule never runs
    // its task, which keeps the toast visible while it is painted, but it must still return a
    // callable cancel function.
    auto* toastView = new ShareToastView(
        service.get(), [](std::chrono::milliseconds, std::function<void()>) { return std::function<void()>([] {}); },
        &host);
    ShareToastView& toast = *toastView;
    // The samples below add this offset of 20, since the picture is taken of the host.
    toast.move(20, 20);
    host.show();
    toast.adjustSize();
    toast.show();
    const QImage toastImage = test::grabWithHost(&host);
    saveAccountRender(toastImage, "share-toast");
    EXPECT_EQ(toast.width(), 270);
    // 135 is half the width of 270, so this looks at the background in the middle, 4 pixels above
    // the lower edge.
    EXPECT_TRUE(test::pixelNear(toastImage, 20 + 135, 20 + toast.height() - 4, Palette::surfaceRaised().resolve(&toast)));
    // The primary "Share" button's accent shows in the lower right.
    EXPECT_GT(test::countNear(toastImage, QRect(20 + 150, 20 + toast.height() - 40, 120, 36),
                              Palette::accent().resolve(&toast), 10),
              100);
}

}  // namespace
}  // namespace tandro
