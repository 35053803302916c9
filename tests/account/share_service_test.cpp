/*
 * Checks the sharing rules without any window: link contents, the share counter, when the toast
 * may appear, and which desktop programs are started. The fixture supplies ShareService with
 * defaults, an event list and a fixed clock; as the defaults outlive a service, making a second
 * one stands for a later start of the app. ShareToastRule is given lists of meetings and presents
 * the toast through the service. DesktopSharingServices receives one function that finds programs
 * and one that launches them, so the test only records what would be run.
 */
#include "account/share_service.h"
#include "account/share_toast_rule.h"
#include "account/sharing_services.h"

#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <QDateTime>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace tandro {
namespace {

using namespace std::chrono_literals;
using Clock = ShareService::Clock;

// Services are made on demand rather than in SetUp, so a test can write defaults before the
// service exists.
class ShareServiceTest : public ::testing::Test {
protected:
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    std::vector<std::string> events;
    // The clock stands still unless a test changes it, which makes snooze times exact, including
    // one that ends at this very moment.
    Clock::time_point now = Clock::time_point(std::chrono::milliseconds(1'780'000'000'000));  // 2026

    // The callbacks point back into the fixture, so a service must not outlive it. They read `now`
    // and append to `events` at the time of the call.
    std::unique_ptr<ShareService> makeService() {
        ShareService::Dependencies dependencies;
        dependencies.defaults = &defaults;
        dependencies.track = [this](const std::string& name) { events.push_back(name); };
        dependencies.now = [this] { return now; };
        return std::make_unique<ShareService>(std::move(dependencies));
    }

    // A meeting folder, with notes when `notes` is set.
    Meeting meeting(MeetingStatus status, std::int64_t seconds, bool notes) {
        // The folder is real and named after a fresh id, so meetings never share notes. The rule
        // depends on summary.md being on disk, not on a field of the meeting.
        Meeting made;
        made.id = QUuid::createUuid();
        made.status = status;
        made.durationSeconds = seconds;
        made.folderURL = dir / made.id.toString(QUuid::WithoutBraces).toStdString();
        std::filesystem::create_directories(made.folderURL);
        if (notes) test::writeFile(made.folderURL / "summary.md", "# Notes\n");
        return made;
    }
};

TEST_F(ShareServiceTest, ShareLinksCarryTheCampaignOfEachTarget) {
    const std::string base = "https://tandro.app?utm_source=tandro_app&utm_medium=share&utm_campaign=in_app_share";
    const std::vector<std::pair<ShareTarget, std::string>> cases = {
        {ShareTarget::messages, "messages"}, {ShareTarget::mail, "mail"},         {ShareTarget::whatsapp, "whatsapp"},
        {ShareTarget::slack, "slack"},       {ShareTarget::airdrop, "airdrop"},   {ShareTarget::copyLink, "copy_link"},
    };
    // The links differ only in utm_content. FullyEncoded compares the text as it would be sent,
    // not a prettified form.
    for (const auto& [target, content] : cases) {
        SCOPED_TRACE(content);
        EXPECT_EQ(ShareService::shareURL(target).toString(QUrl::FullyEncoded).toStdString(),
                  base + "&utm_content=" + content);
    }
    EXPECT_EQ(ShareService::moreOptionsURL().toString(QUrl::FullyEncoded).toStdString(),
              base + "&utm_content=more_options");
    EXPECT_EQ(ShareService::defaultShareMessage(),
              "Voice type at 200+ wpm (words per min) + record and summarize meeting notes. tandro.app");
}

TEST_F(ShareServiceTest, EveryShareCountsOnceAndMarksTheFeatureUsed) {
    auto service = makeService();
    EXPECT_FALSE(service->hasUsedShare());
    service->recordShare();
    service->recordShare();
    service->recordShare();
    // The value read is optional, so a key that was never written fails here too instead of
    // counting as 0.
    EXPECT_EQ(defaults.intValue(ShareService::kCountKey), 3);
    EXPECT_EQ(defaults.boolValue(ShareService::kUsedKey), true);
    EXPECT_EQ(events, (std::vector<std::string>{"share_sent", "share_sent", "share_sent"}));
    // A later start remembers the feature was used.
    EXPECT_TRUE(makeService()->hasUsedShare());
}

TEST_F(ShareServiceTest, OpeningThePopoverHidesTheToastForGoodAndSnoozingKeepsItAwaySevenDays) {
    auto service = makeService();
    service->presentToast();
    service->openSharePopover();
    EXPECT_FALSE(service->showToast());
    EXPECT_TRUE(service->showSharePopover());
    EXPECT_EQ(defaults.boolValue(ShareService::kToastSeenKey), true);

    service->presentToast();
    service->snoozeToast();
    EXPECT_FALSE(service->showToast());
    const auto until = service->toastSnoozedUntil();
    ASSERT_TRUE(until.has_value());
    // Both times are brought to milliseconds, the resolution of QDateTime.
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const auto untilMs = std::chrono::duration_cast<std::chrono::milliseconds>(until->time_since_epoch()).count();
    // addDays works on local calendar days: across a daylight-saving change seven days are not 168
    // hours, and the snooze has to end at the same local time.
    EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(untilMs), QDateTime::fromMSecsSinceEpoch(nowMs).addDays(7));

    // Text that is not a date reads as no snooze at all.
    defaults.setString(ShareService::kSnoozedUntilKey, "tomorrow");
    EXPECT_EQ(service->toastSnoozedUntil(), std::nullopt);
}

TEST_F(ShareServiceTest, ToastComesAfterALongReadyMeetingWithNotesUnlessSeenOrSnoozed) {
    struct Case {
        const char* name;
        MeetingStatus status;
        std::int64_t seconds;
        bool notes;
        bool seen;
        std::optional<std::chrono::hours> snoozedFor;  // from now; negative: ended
        bool presented;
    };
    // The limit is 300 seconds inclusive. The cases after the first two use 900 s, so that only
    // the condition they name decides. A snooze ending exactly now counts as over.
    const std::vector<Case> cases = {
        {"300 s ready with notes", MeetingStatus::ready, 300, true, false, std::nullopt, true},
        {"299 s", MeetingStatus::ready, 299, true, false, std::nullopt, false},
        {"no notes file", MeetingStatus::ready, 900, false, false, std::nullopt, false},
        {"still summarizing", MeetingStatus::summarizing, 900, true, false, std::nullopt, false},
        {"seen", MeetingStatus::ready, 900, true, true, std::nullopt, false},
        {"snoozed", MeetingStatus::ready, 900, true, false, std::chrono::hours(24), false},
        {"snooze ended", MeetingStatus::ready, 900, true, false, std::chrono::hours(-1), true},
        {"snooze ends now", MeetingStatus::ready, 900, true, false, std::chrono::hours(0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left in the shared defaults; the service and the rule are
        // new for each case as well.
        defaults.remove(ShareService::kToastSeenKey);
        defaults.remove(ShareService::kSnoozedUntilKey);
        if (c.seen) defaults.setBool(ShareService::kToastSeenKey, true);
        if (c.snoozedFor) defaults.setDate(ShareService::kSnoozedUntilKey, now + *c.snoozedFor);
        auto service = makeService();
        ShareToastRule rule;
        // The return value and the service's state must agree: true means the toast was really
        // presented.
        EXPECT_EQ(rule.meetingsChanged({meeting(c.status, c.seconds, c.notes)}, *service), c.presented);
        EXPECT_EQ(service->showToast(), c.presented);
    }
}

TEST_F(ShareServiceTest, EachReadyMeetingIsConsideredOnceByARule) {
    auto service = makeService();
    ShareToastRule rule;
    Meeting shortOne = meeting(MeetingStatus::ready, 120, true);
    EXPECT_FALSE(rule.meetingsChanged({shortOne}, *service));
    // Whatever becomes of it later, this rule does not look at it again.
    shortOne.durationSeconds = 4000;
    // At 4000 s with notes the meeting would now qualify, so false can only come from the rule
    // remembering that it has looked at it.
    EXPECT_FALSE(rule.meetingsChanged({shortOne}, *service));
    // A meeting that was not yet ready is looked at once it is.
    Meeting later = meeting(MeetingStatus::summarizing, 600, false);
    // A meeting that is still summarizing must not be marked as considered, or its later change to
    // ready would be missed.
    EXPECT_FALSE(rule.meetingsChanged({shortOne, later}, *service));
    later.status = MeetingStatus::ready;
    // The notes have to be on disk before the next call, because a ready meeting gets only one
    // look.
    test::writeFile(later.folderURL / "summary.md", "notes");
    EXPECT_TRUE(rule.meetingsChanged({shortOne, later}, *service));
    // A new rule (a new window) starts afresh.
    service->hideToast();
    // hideToast() leaves neither the seen mark nor a snooze; with either one the new rule would
    // answer false. shortOne now has 4000 s and notes, so it qualifies.
    EXPECT_TRUE(ShareToastRule().meetingsChanged({shortOne}, *service));
}

TEST(DesktopSharingServicesTest, OnlyServicesWithACounterpartHereAreInstalled) {
    std::vector<std::pair<QString, QStringList>> launched;
    // Finds every program asked for, so availability here depends only on whether a service has a
    // counterpart on the desktop.
    DesktopSharingServices services([](const QString& name) { return QStringLiteral("/usr/bin/") + name; },
                                    [&](const QString& program, const QStringList& arguments) {
                                        launched.emplace_back(program, arguments);
                                        return true;
                                    });
    const std::vector<std::pair<ShareTarget, bool>> cases = {
        {ShareTarget::messages, false}, {ShareTarget::mail, true},     {ShareTarget::whatsapp, true},
        {ShareTarget::slack, false},    {ShareTarget::airdrop, false},
    };
    for (const auto& [target, available] : cases) {
        SCOPED_TRACE(shareTargetTitle(target).toStdString());
        EXPECT_EQ(services.isAvailable(*shareTargetServiceName(target)), available);
    }
    // Performing an unavailable service reports false and launches nothing, even when called
    // without asking isAvailable first.
    EXPECT_FALSE(services.perform(*shareTargetServiceName(ShareTarget::slack), "hi", QUrl("https://tandro.app")));
    EXPECT_TRUE(launched.empty());

    const QUrl link = ShareService::shareURL(ShareTarget::mail);
    ASSERT_TRUE(services.perform(*shareTargetServiceName(ShareTarget::mail), "Try this & that", link));
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0].first, "/usr/bin/xdg-email");
    // Message and link form a single argument, parted by a blank line. The arguments are separate
    // strings, so the ampersand needs no quoting.
    EXPECT_EQ(launched[0].second,
              (QStringList{"--utf8", "--body", "Try this & that\n\n" + link.toString(QUrl::FullyEncoded)}));

    // Here the text travels as a query value. Its ampersands, and those inside the link, must be
    // percent-encoded or the value would end at the first one; decoding it has to give back the
    // whole text, joined by a space.
    ASSERT_TRUE(services.perform(*shareTargetServiceName(ShareTarget::whatsapp), "Try this & that", link));
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(launched[1].first, "/usr/bin/xdg-open");
    // value(0) gives an empty string when there are no arguments, so the host check fails instead
    // of an index going out of range.
    const QUrl opened(launched[1].second.value(0));
    EXPECT_EQ(opened.host(), "wa.me");
    EXPECT_EQ(QUrlQuery(opened).queryItemValue("text", QUrl::FullyDecoded),
              "Try this & that " + link.toString(QUrl::FullyEncoded));

    // Without the desktop's tools nothing is installed.
    DesktopSharingServices bare([](const QString&) { return QString(); }, [](const QString&, const QStringList&) {
        return true;
    });
    EXPECT_FALSE(bare.isAvailable(*shareTargetServiceName(ShareTarget::mail)));
}

}  // namespace
}  // namespace tandro
