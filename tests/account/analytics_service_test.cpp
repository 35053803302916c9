/*
 * Checks the analytics service together with its upload client: which events it queues, when they
 * are uploaded, and what goes to the backend counters. Each test calls tracking methods, drives a
 * manual clock with runDue() or advance(), and reads the requests that the test server or the
 * recording HTTP client saw. The switch, the queue file and the clock live in the fixture, so a
 * test can rebuild the service and find the earlier state again.
 */
#include "account/analytics_service.h"

#include "tests/account/manual_scheduler.h"
#include "tests/support/recording_http_client.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace tandro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::HttpTestServer;
using test::ManualScheduler;
using test::RecordingHttpClient;
using test::ScriptedReply;
using test::TempDir;
using ::testing::ElementsAre;

// 2026-03-04T09:15:00Z
const Scheduler::Clock::time_point kStart = Scheduler::Clock::from_time_t(1772615700);
constexpr const char* kUploadPath = "/2/httpapi";
constexpr const char* kApiKey = "0123456789abcdef0123456789abcde";

// GoogleTest builds a fresh fixture for each test, so no switch, id or queue carries over. Members
// are destroyed in reverse order: service comes last in the list because it refers to the ones
// above it.
class AnalyticsTest : public ::testing::Test {
protected:
    TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    HttpTestServer server;
    RecordingHttpClient http;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>(kStart);
    std::string appVersion = "2.3.4";
    std::unique_ptr<AnalyticsService> service;

    // The switch is on from the start; tests that need it off change it afterwards, and the
    // client's callback sees the change.
    void SetUp() override {
        defaults.setBool("analyticsEnabled", true);
        makeService();
    }

    // Each config names the same store file, which is how a second service picks up the queue of
    // the first.
    AnalyticsClientConfig config(std::string apiKey = kApiKey) {
        AnalyticsClientConfig c;
        c.apiKey = std::move(apiKey);
        c.endpoint = server.url(kUploadPath);
        c.storeFile = dir / "analytics" / "events.json";
        c.appVersion = "2.3.4";
        c.osVersion = "Test OS 1";
        return c;
    }

    void makeService(AnalyticsClientConfig c) {
        // The old service goes first, so that it is done with the store file before the new client
        // opens it.
        service.reset();
        auto client = std::make_shared<AnalyticsClient>(
            c, http, scheduler, [this] { return defaults.boolValue("analyticsEnabled").value_or(false); });
        AnalyticsService::Dependencies d;
        d.defaults = &defaults;
        d.client = std::move(client);
        d.backendBase = server.url();
        d.http = &http;
        d.now = [this] { return scheduler->now(); };
        d.appVersion = [this] { return appVersion; };
        service = std::make_unique<AnalyticsService>(std::move(d));
    }
    void makeService() { makeService(config()); }

    // Every event of every upload so far, in order.
    std::vector<json> uploadedEvents() {
        std::vector<json> events;
        for (const auto& request : server.requestsTo(kUploadPath)) {
            json body = json::parse(request.body);
            EXPECT_EQ(body["api_key"], kApiKey);
            for (const auto& event : body["events"]) events.push_back(event);
        }
        return events;
    }

    // Uploads now and answers the events sent, without the session markers.
    std::vector<json> flushedEvents() {
        // flush() asks for the upload and runDue() lets the scheduler carry it out without moving
        // the clock.
        service->client().flush();
        scheduler->runDue();
        std::vector<json> events;
        for (auto& event : uploadedEvents()) {
            std::string type = event["event_type"];
            if (type != "session_start" && type != "session_end") events.push_back(event);
        }
        return events;
    }

    // Picks the posts to the backend by "/api/" in the URL; the upload path "/2/httpapi" has no
    // such part and stays out.
    std::vector<HttpRequest> backendPosts() {
        std::vector<HttpRequest> posts;
        for (const auto& request : http.requests()) {
            if (request.url.find("/api/") != std::string::npos) posts.push_back(request);
        }
        return posts;
    }
};

// Five calls give five events, named "click-", "page-" or "event-" plus the text passed, spaces
// included. An empty property object must leave "event_properties" out altogether, not send {}.
TEST_F(AnalyticsTest, NamesEventsExactlyAsPassedAndAttachesOnlyNonEmptyProperties) {
    service->trackClick("homepage_empty", "btn-settings");
    service->trackClick("my page", "tab-two words");
    service->trackPageView("settings_privacy_data");
    service->track("share_sent", json::object());
    service->track("ai_summary_done", {{"meeting_title", "Stand-up"}, {"word_count", 812}});

    auto events = flushedEvents();
    ASSERT_EQ(events.size(), 5u);
    const std::vector<std::pair<std::string, std::optional<json>>> expected = {
        {"click-homepage_empty-btn-settings", std::nullopt},
        {"click-my page-tab-two words", std::nullopt},
        {"page-settings_privacy_data", std::nullopt},
        {"event-share_sent", std::nullopt},
        {"event-ai_summary_done", json{{"meeting_title", "Stand-up"}, {"word_count", 812}}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(events[i]["event_type"], expected[i].first);
        if (expected[i].second) {
            EXPECT_EQ(events[i]["event_properties"], *expected[i].second);
        } else {
            EXPECT_FALSE(events[i].contains("event_properties"));
        }
        EXPECT_EQ(events[i]["device_id"], service->client().deviceId());
        EXPECT_EQ(events[i]["time"], std::chrono::duration_cast<std::chrono::milliseconds>(
                                         kStart.time_since_epoch()).count());
    }
    // The upload itself.
    auto upload = server.requestsTo(kUploadPath).front();
    EXPECT_EQ(upload.method, "POST");
    EXPECT_EQ(upload.exactHeader("Content-Type"), "application/json");
}

// Each open queues two $identify events, one adding 1 to app_opens and one setting the last active
// date, so two opens give four. The second open runs with an empty version, for which the counter
// must report "1.0.0".
TEST_F(AnalyticsTest, AppOpenMakesTheIdUpdatesPropertiesAndPostsTheCounter) {
    for (std::string version : {"2.3.4", ""}) {
        SCOPED_TRACE("version '" + version + "'");
        appVersion = version;
        service->trackAppOpen();
    }
    auto id = defaults.stringValue("analyticsUserId");
    ASSERT_TRUE(id);
    EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_EQ(defaults.stringValue("analyticsSignupDate"), "2026-03-04T09:15:00Z");
    EXPECT_EQ(service->userId(), *id);  // made once, kept

    auto events = flushedEvents();
    ASSERT_EQ(events.size(), 4u);
    for (const auto& event : events) {
        EXPECT_EQ(event["event_type"], "$identify");
        EXPECT_EQ(event["user_id"], *id);
    }
    EXPECT_EQ(events[0]["user_properties"], json({{"$add", {{"app_opens", 1}}}}));
    EXPECT_EQ(events[1]["user_properties"], json({{"$set", {{"last_active_date", "2026-03-04T09:15:00Z"}}}}));

    ASSERT_TRUE(server.waitForRequests(3));  // two counters and the upload
    auto counters = server.requestsTo("/api/track/app-open");
    ASSERT_EQ(counters.size(), 2u);
    std::vector<json> bodies;
    for (const auto& request : counters) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.exactHeader("content-type"), "application/json");
        // exactHeader() minds the letter case: the counters send the name in lower case, the event
        // upload with capitals.
        EXPECT_FALSE(request.exactHeader("Content-Type"));
        bodies.push_back(json::parse(request.body));
    }
    EXPECT_THAT(bodies, ::testing::UnorderedElementsAre(json{{"deviceId", *id}, {"appVersion", "2.3.4"}},
                                                        json{{"deviceId", *id}, {"appVersion", "1.0.0"}}));
    // The timeout never reaches the server, so it is read from the recording client.
    for (const auto& post : backendPosts()) EXPECT_EQ(post.timeout, 10s);
}

// The first recording finishes before an id exists: it must not create one and posts an empty
// deviceId. The second uses the id stored meanwhile. Each recording queues an event with its
// figures and an $identify for the count, hence four events.
TEST_F(AnalyticsTest, RecordingCompletedNeverMakesTheIdAndSendsTheCount) {
    service->trackRecordingCompleted(754, 0);
    EXPECT_FALSE(defaults.contains("analyticsUserId"));
    defaults.setString("analyticsUserId", "ABC");
    service->trackRecordingCompleted(12, 3);

    auto events = flushedEvents();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]["event_type"], "event-recording_done");
    EXPECT_EQ(events[0]["event_properties"], json({{"duration_seconds", 754}, {"word_count", 0}}));
    EXPECT_EQ(events[1]["user_properties"], json({{"$add", {{"count_of_recordings", 1}}}}));
    EXPECT_EQ(events[2]["event_properties"], json({{"duration_seconds", 12}, {"word_count", 3}}));

    ASSERT_TRUE(server.waitForRequests(3));
    std::vector<json> bodies;
    for (const auto& request : server.requestsTo("/api/track/recording-complete")) {
        EXPECT_EQ(request.exactHeader("content-type"), "application/json");
        bodies.push_back(json::parse(request.body));
    }
    EXPECT_THAT(bodies, ::testing::UnorderedElementsAre(json{{"deviceId", ""}}, json{{"deviceId", "ABC"}}));
    for (const auto& post : backendPosts()) EXPECT_EQ(post.timeout, 10s);
}

// The expected order is source, medium, campaign, content, term, whatever the link's order. The
// first item of a name decides: if it is empty or has no value, the name is dropped and a later
// item does not stand in. Names are matched by letter case, %20 is decoded and a plus sign stays a
// plus sign.
TEST_F(AnalyticsTest, CampaignTextTakesTheFirstItemOfEachNameInFixedOrder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"tandro://open?utm_term=t&utm_source=s", "utm_source=s&utm_term=t"},
        {"tandro://open?utm_content=c&utm_campaign=spring%20sale&utm_medium=mail&utm_term=x&utm_source=news",
         "utm_source=news&utm_medium=mail&utm_campaign=spring sale&utm_content=c&utm_term=x"},
        {"tandro://open?utm_source=&utm_source=later&utm_medium=m", "utm_medium=m"},
        {"tandro://open?utm_source&utm_source=later", ""},
        {"tandro://open?UTM_SOURCE=caps&Utm_medium=x", ""},
        {"tandro://open?ref=friend", ""},
        {"tandro://open", ""},
        {"https://tandro.app/?utm_source=a+b", "utm_source=a+b"},
    };
    for (const auto& [url, text] : cases) {
        EXPECT_EQ(AnalyticsService::campaignText(QUrl(QString::fromStdString(url))), text) << url;
    }

    // Each capture with campaign items sets the property, so the latest campaign
    // replaces an earlier one (set, not set-once); a link without items sends nothing.
    const std::vector<std::pair<std::string, json>> captures = {
        {"tandro://open?ref=x", nullptr},
        {"tandro://open?utm_source=news", json({{"$set", {{"source_utm", "utm_source=news"}}}})},
        {"tandro://open?utm_source=mail&utm_term=t", json({{"$set", {{"source_utm", "utm_source=mail&utm_term=t"}}}})},
    };
    std::vector<json> expected;
    for (const auto& [url, properties] : captures) {
        service->captureUTM(QUrl(QString::fromStdString(url)));
        // A null marks a link without campaign items; it adds no expected event, so three captures
        // leave two.
        if (!properties.is_null()) expected.push_back(properties);
    }
    auto events = flushedEvents();
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i]["user_properties"], expected[i]) << i;
}

// A missing switch and a value of the wrong type must count as off, just like false.
TEST_F(AnalyticsTest, NothingLeavesTheMachineWhileAnalyticsIsOff) {
    struct Case {
        std::string name;
        std::function<void(UserDefaults&)> setSwitch;
    };
    const std::vector<Case> cases = {
        {"missing", [](UserDefaults& d) { d.remove("analyticsEnabled"); }},
        {"false", [](UserDefaults& d) { d.setBool("analyticsEnabled", false); }},
        {"not a Boolean", [](UserDefaults& d) { d.setString("analyticsEnabled", "yes"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setSwitch(defaults);
        service->trackAppOpen();
        service->trackClick("homepage_empty", "btn-settings");
        service->trackPageView("welcome");
        service->track("share_sent", {{"n", 1}});
        service->trackRecordingCompleted(60, 0);
        service->captureUTM(QUrl("tandro://open?utm_source=news"));
        service->client().flush();
        // Five minutes span ten regular upload intervals, so an event queued by mistake would have
        // had its chance to leave.
        scheduler->advance(5min);
        EXPECT_EQ(service->client().queuedEventCount(), 0u);
        EXPECT_TRUE(http.requests().empty());
    }
    // The id is still made: feedback and onboarding need it.
    EXPECT_TRUE(defaults.contains("analyticsUserId"));
}

// The switch is asked at upload time too, not just when an event is queued: two minutes pass with
// no request and the events stay. Once it is on, the next 30 s bring a single upload.
TEST_F(AnalyticsTest, EventsQueuedBeforeTheSwitchWentOffWaitUntilItIsOnAgain) {
    service->trackPageView("welcome");
    defaults.setBool("analyticsEnabled", false);
    scheduler->advance(2min);
    EXPECT_TRUE(http.requests().empty());
    EXPECT_GT(service->client().queuedEventCount(), 0u);

    defaults.setBool("analyticsEnabled", true);
    scheduler->advance(30s);
    ASSERT_EQ(server.requestsTo(kUploadPath).size(), 1u);
    EXPECT_EQ(service->client().queuedEventCount(), 0u);
}

// One session marker and 28 page views make 29 events, one short of the limit; the next view makes
// 30 and uploads without the clock moving.
TEST_F(AnalyticsTest, UploadsOnceThirtyEventsWaitOrThirtySecondsHavePassed) {
    // The session marker is the first queued event.
    for (int i = 0; i < 28; ++i) service->trackPageView("p" + std::to_string(i));
    scheduler->runDue();
    EXPECT_EQ(service->client().queuedEventCount(), 29u);
    EXPECT_TRUE(server.requestsTo(kUploadPath).empty());

    service->trackPageView("p28");
    scheduler->runDue();
    ASSERT_EQ(server.requestsTo(kUploadPath).size(), 1u);
    EXPECT_EQ(uploadedEvents().size(), 30u);
    EXPECT_EQ(service->client().queuedEventCount(), 0u);

    // Fewer events go with the next regular upload, 30 s after the client started.
    service->trackPageView("late");
    // The clock still stands at the start, so 29 s ends just before the first regular upload and
    // one more second reaches it.
    scheduler->advance(29s);
    EXPECT_EQ(server.requestsTo(kUploadPath).size(), 1u);
    scheduler->advance(1s);
    ASSERT_EQ(server.requestsTo(kUploadPath).size(), 2u);
    EXPECT_EQ(uploadedEvents().back()["event_type"], "page-late");
}

// A 503 is taken as passing: the first attempt and six retries make seven requests with the same
// body, while the two events (session marker and page) stay queued.
TEST_F(AnalyticsTest, RetriesAFailedUploadSixTimesAndKeepsTheEvents) {
    server.setReply(kUploadPath, ScriptedReply{.status = 503});
    service->trackPageView("welcome");
    service->client().flush();
    scheduler->runDue();
    EXPECT_EQ(server.requestsTo(kUploadPath).size(), 1u);

    // Six retries with growing pauses; the regular uploads wait meanwhile.
    scheduler->advance(89s);
    auto attempts = server.requestsTo(kUploadPath);
    ASSERT_EQ(attempts.size(), 7u);
    for (const auto& attempt : attempts) EXPECT_EQ(attempt.body, attempts.front().body);
    EXPECT_EQ(service->client().queuedEventCount(), 2u);

    // The next regular upload starts afresh and delivers them.
    server.setReply(kUploadPath, ScriptedReply{.status = 200});
    // This second completes 90 s, the third regular interval; the 89 s before it stopped just
    // short, so that no regular upload mixed with the retries.
    scheduler->advance(1s);
    EXPECT_EQ(server.requestsTo(kUploadPath).size(), 8u);
    EXPECT_EQ(service->client().queuedEventCount(), 0u);
}

// Unlike a 503, a 400 takes the batch out of the queue after one request. The two minutes leave
// room for a retry to show.
TEST_F(AnalyticsTest, ABatchTheServiceRejectsIsDroppedNotRetried) {
    server.enqueueReply(kUploadPath, ScriptedReply{.status = 400, .body = R"({"error":"invalid"})"});
    service->trackPageView("welcome");
    service->client().flush();
    scheduler->advance(2min);
    EXPECT_EQ(server.requestsTo(kUploadPath).size(), 1u);
    EXPECT_EQ(service->client().queuedEventCount(), 0u);
}

// With flushEventsOnClose off, the first service ends without uploading and leaves its two events
// in the store file. The second reads them and the device id back. The clock has not moved, so its
// page view joins the same session and no new marker is added: 2 + 1 = 3.
TEST_F(AnalyticsTest, QueueAndDeviceSurviveARestartAndCloseUploads) {
    AnalyticsClientConfig keep = config();
    keep.flushEventsOnClose = false;
    makeService(keep);
    service->trackPageView("before-restart");
    std::string device = service->client().deviceId();
    scheduler->runDue();
    service.reset();
    EXPECT_TRUE(server.requestsTo(kUploadPath).empty());

    makeService();
    EXPECT_EQ(service->client().deviceId(), device);
    EXPECT_EQ(service->client().queuedEventCount(), 2u);
    service->trackPageView("after-restart");
    service->close();  // uploads before returning
    auto events = uploadedEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1]["event_type"], "page-before-restart");
    EXPECT_EQ(events[2]["event_type"], "page-after-restart");
    EXPECT_EQ(events[2]["device_id"], device);
}

// A gap of 4 minutes keeps the session, one of 5 min 1 s ends it. The session_end goes out with
// the old id, ahead of the new session_start. A session's id is its start in milliseconds: the
// second starts at 4 min + 5 min 1 s = 9 min 1 s.
TEST_F(AnalyticsTest, StartsANewSessionAfterFiveIdleMinutes) {
    service->trackPageView("a");
    scheduler->advance(4min);
    service->trackPageView("b");
    scheduler->advance(5min + 1s);
    service->trackPageView("c");
    service->client().flush();
    scheduler->runDue();

    std::vector<std::string> types;
    std::vector<std::int64_t> sessions;
    for (const auto& event : uploadedEvents()) {
        types.push_back(event["event_type"]);
        sessions.push_back(event["session_id"]);
    }
    // The uploads at 30 s intervals split the list; the order holds.
    EXPECT_THAT(types, ElementsAre("session_start", "page-a", "page-b", "session_end", "session_start", "page-c"));
    auto ms = [](Scheduler::Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    };
    const std::int64_t first = ms(kStart);
    const std::int64_t second = ms(kStart + 9min + 1s);
    EXPECT_THAT(sessions, ElementsAre(first, first, first, first, second, second));
}

TEST_F(AnalyticsTest, AStoreWithCountersAtTheirLimitsKeepsSessionsAndEventIdsSound) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        json stored;
        std::vector<std::string> types;
        std::vector<std::int64_t> ids;
    };
    // In the first case, now minus the earliest time exceeds 64 bits, yet it must count as a long
    // idle gap: session 5 is closed and a new one opened. In the second, -1 stands for no session,
    // so no session_end appears, and the id after the largest value is 1. In the third, neither
    // 1e300, -9.3e21 nor 1.5 is a 64-bit integer; the values count as absent and ids start at 1.
    const std::vector<Case> cases = {
        {"last event at the earliest time",
         {{"deviceId", "D"}, {"sessionId", 5}, {"lastEventTime", kMin}, {"nextEventId", 1}},
         {"session_end", "session_start", "page-x"}, {1, 2, 3}},
        {"event counter at its largest value",
         {{"deviceId", "D"}, {"sessionId", -1}, {"lastEventTime", -1}, {"nextEventId", kMax}},
         {"session_start", "page-x"}, {kMax, 1}},
        {"numbers out of range or with fractions",
         {{"deviceId", "D"}, {"sessionId", 1e300}, {"lastEventTime", -9.3e21}, {"nextEventId", 1.5}},
         {"session_start", "page-x"}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old service must be gone before the file is written, or it could save its own state
        // over the prepared one; the reset in makeService() would come too late.
        service.reset();
        std::filesystem::create_directories(config().storeFile.parent_path());
        test::writeFile(config().storeFile, c.stored.dump());
        // uploadedEvents() reads the server's whole record, so uploads of the previous case are
        // cleared first.
        server.clearRequests();
        makeService();
        service->trackPageView("x");
        service->client().flush();
        scheduler->runDue();
        std::vector<std::string> types;
        std::vector<std::int64_t> ids;
        for (const auto& event : uploadedEvents()) {
            types.push_back(event["event_type"]);
            ids.push_back(event["event_id"]);
        }
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(ids, c.ids);
    }
}

// An empty key turns event collection off though the switch is on. The queue and the upload path
// are checked here, not the backend counter of trackAppOpen().
TEST_F(AnalyticsTest, WithoutAnApiKeyNothingIsQueuedOrSent) {
    makeService(config(""));
    service->trackAppOpen();
    service->trackPageView("welcome");
    service->client().flush();
    scheduler->advance(1min);
    EXPECT_EQ(service->client().queuedEventCount(), 0u);
    EXPECT_TRUE(server.requestsTo(kUploadPath).empty());
}

}  // namespace
}  // namespace tandro
