#include "settings/data_destinations.h"

#include "account/analytics_client.h"
#include "account/analytics_service.h"
#include "account/crash_reporter.h"
#include "core/calendar_context.h"
#include "core/meeting.h"
#include "pipeline/summarization_service.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/http_client.h"
#include "settings/privacy_texts.h"
#include "settings/terms_settings.h"
#include "tests/account/manual_scheduler.h"
#include "tests/support/http_test_server.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QLocale>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandro {
namespace {

using nlohmann::json;
using Destination = DataDestinations::Destination;

QString clause(int number) {
    for (const auto& [n, text] : TermsSettings::standardClauses()) {
        if (n == number) return text;
    }
    return {};
}

// What the notes service and the vendor are sent, seen at a loopback server:
// the facts name exactly that, no more and no less.
class SentDataTest : public ::testing::Test {
protected:
    SentDataTest() {
        test::qtApp();
        meeting.id = QUuid::createUuid();
        meeting.title = QStringLiteral("Budget review");
        meeting.date = std::chrono::system_clock::from_time_t(1772615700);
        meeting.durationSeconds = 754;
        meeting.folderURL = dir / "meeting";
        meeting.attendees = {QStringLiteral("Ana Lima")};
        meeting.quickNotes = {QuickNote{QUuid::createUuid(), 75, QStringLiteral("ask about travel budget")}};
        std::filesystem::create_directories(meeting.folderURL);
    }

    SummarizationService::Environment environment() {
        SummarizationService::Environment env;
        env.http = &http;
        env.defaults = &defaults;
        env.backendRoot = server.url();
        env.vendorRoot = server.url();
        env.calendar = CalendarContext([] { return std::chrono::system_clock::now(); },
                                       QLocale(QLocale::English, QLocale::UnitedStates),
                                       QTimeZone(QByteArrayLiteral("UTC")));
        return env;
    }

    const QString transcript = QStringLiteral("[00:00] the quarterly numbers look fine");
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    test::HttpTestServer server;
    HttpClient http;
    Meeting meeting;
};

TEST_F(SentDataTest, TheNotesServiceIsSentWhatTheFactsName) {
    test::ScriptedReply reply;
    reply.contentType = "text/event-stream";
    reply.lines = {R"(data: {"type":"content_block_delta","delta":{"text":"notes"}})", "data: [DONE]"};
    server.setReply("/api/summarize/stream", reply);
    SummarizationService::streamSummaryFromBackend(transcript, meeting, environment());

    // Each item the texts name, and the member of the request that carries it.
    const std::map<QString, std::string> carriedBy = {{QStringLiteral("transcript"), "transcript"},
                                                      {QStringLiteral("title"), "meetingTitle"},
                                                      {QStringLiteral("attendees"), "attendees"},
                                                      {QStringLiteral("date"), "meetingDate"},
                                                      {QStringLiteral("quick notes"), "quickNotes"}};
    const QStringList& items = DataDestinations::notesService().items;
    EXPECT_EQ(std::set<QString>(items.begin(), items.end()).size(), carriedBy.size());
    std::set<std::string> named = {"model"};  // the model's name is no data of the user
    for (const QString& item : items) {
        ASSERT_TRUE(carriedBy.count(item)) << item.toStdString();
        named.insert(carriedBy.at(item));
    }
    const auto requests = server.requestsTo("/api/summarize/stream");
    ASSERT_EQ(requests.size(), 1u);
    std::set<std::string> sent;
    const json body = json::parse(requests[0].body);
    for (const auto& [member, value] : body.items()) sent.insert(member);
    EXPECT_EQ(sent, named);
}

TEST_F(SentDataTest, TheVendorIsSentWhatTheFactsName) {
    test::ScriptedReply reply;
    reply.body = R"({"content":[{"type":"text","text":"notes"}]})";
    server.setReply("/v1/messages", reply);
    SummarizationService::summarizeWithUserKey("sk-ant-test", transcript, meeting, environment());
    const auto requests = server.requestsTo("/v1/messages");
    ASSERT_EQ(requests.size(), 1u);
    const std::string prompt = json::parse(requests[0].body)["messages"][0]["content"].get<std::string>();

    // Each item the texts name, and how it shows in the prompt.
    const std::map<QString, QString> shownAs = {
        {QStringLiteral("transcript"), transcript},
        {QStringLiteral("title"), meeting.title},
        {QStringLiteral("attendees"), meeting.attendees.front()},
        {QStringLiteral("date"), SummarizationService::formatMeetingDate(meeting.date, environment().calendar)},
        {QStringLiteral("quick notes"), meeting.quickNotes.front().text}};
    const QStringList& items = DataDestinations::vendor().items;
    ASSERT_EQ(static_cast<std::size_t>(items.size()), shownAs.size());
    std::string rest = prompt;
    for (const QString& item : items) {
        ASSERT_TRUE(shownAs.count(item)) << item.toStdString();
        const std::string value = shownAs.at(item).toStdString();
        const auto at = rest.find(value);
        ASSERT_NE(at, std::string::npos) << item.toStdString() << " in\n" << prompt;
        rest.erase(at, value.size());
    }
    // Nothing else of the meeting: what is left are the prompt's own labels.
    for (const char* label : {"Meeting title: ", "Date: ", "Attendees: ", "Quick notes captured during recording:",
                              "[01:15] ", "Transcript:"}) {
        const auto at = rest.find(label);
        ASSERT_NE(at, std::string::npos) << label;
        rest.erase(at, std::string(label).size());
    }
    EXPECT_EQ(QString::fromStdString(rest).trimmed(), QString()) << rest;
}

// A crash report as the backend receives it at the next launch: the facts
// name each member, and a meeting folder named by the error is not in it.
TEST_F(SentDataTest, CrashReportsSendWhatTheFactsName) {
    const std::filesystem::path home = dir / "ana";
    const std::filesystem::path folder = home / "Documents" / "Tandro" / "Budget review - 2026-03-04";
    CrashReporter::Settings settings;
    settings.reportFile = dir / "support" / ".pending_crash.json";
    settings.appVersion = "1.4.2";
    settings.build = "77";
    settings.osVersion = "Debian GNU/Linux 12 (bookworm)";
    settings.homeFolders = {home};
    std::filesystem::create_directories(settings.reportFile.parent_path());
    const std::runtime_error error("cannot write " + (folder / "summary.md").string());
    CrashReporter::record(std::make_exception_ptr(error), settings,
                          {"/usr/lib/libc.so.6(abort+0x1) [0x1]", "tandro(main+0x2) [0x2]"});

    // Off, the switch stops them: nothing is sent.
    defaults.setBool("crashReportingEnabled", false);
    EXPECT_FALSE(CrashReporter::sendPendingReport(defaults, http, server.url(), settings.reportFile));
    // On by default: a store without the key sends.
    defaults.remove("crashReportingEnabled");
    ASSERT_TRUE(CrashReporter::sendPendingReport(defaults, http, server.url(), settings.reportFile));
    EXPECT_EQ(server.requestCount(), 1u);
    const auto requests = server.requestsTo("/api/crash/report");
    ASSERT_EQ(requests.size(), 1u);

    // Each item the texts name, and the members of the report that carry it.
    const std::map<QString, std::set<std::string>> carriedBy = {
        {QStringLiteral("the error's type"), {"exceptionName"}},
        {QStringLiteral("its message, with paths in your home folder left out"), {"reason"}},
        {QStringLiteral("the call stack"), {"callStack"}},
        {QStringLiteral("Tandro's version and build"), {"appVersion", "build"}},
        {QStringLiteral("the system's version"), {"osVersion"}},
        {QStringLiteral("the time of the crash"), {"timestamp"}}};
    const QStringList& items = DataDestinations::crashReports().items;
    EXPECT_EQ(std::set<QString>(items.begin(), items.end()).size(), carriedBy.size());
    std::set<std::string> named = {"type"};  // always "exception": no data of the user
    for (const QString& item : items) {
        ASSERT_TRUE(carriedBy.count(item)) << item.toStdString();
        named.insert(carriedBy.at(item).begin(), carriedBy.at(item).end());
    }
    std::set<std::string> sent;
    const json body = json::parse(requests[0].body);
    for (const auto& [member, value] : body.items()) sent.insert(member);
    EXPECT_EQ(sent, named);
    const std::string reason = body["reason"].get<std::string>();
    EXPECT_EQ(reason.find("Budget review"), std::string::npos) << reason;
    EXPECT_EQ(reason.find(home.string()), std::string::npos) << reason;
    EXPECT_EQ(reason.rfind("cannot write ", 0), 0u) << reason;
}

// Usage events as the analytics service receives them, and the backend's two
// counters: every field of every kind of report is one the facts name, and
// each item the facts name is carried.
TEST_F(SentDataTest, UsageEventsCarryWhatTheFactsName) {
    defaults.setBool("analyticsEnabled", true);
    AnalyticsClientConfig config;
    config.apiKey = "0123456789abcdef0123456789abcde";
    config.endpoint = server.url("/2/httpapi");
    config.appVersion = "2.3.4";
    config.osVersion = "Debian GNU/Linux 12 (bookworm)";
    auto scheduler = std::make_shared<test::ManualScheduler>(std::chrono::system_clock::from_time_t(1772615700));
    AnalyticsService::Dependencies dependencies;
    dependencies.defaults = &defaults;
    dependencies.client = std::make_shared<AnalyticsClient>(config, http, scheduler);
    dependencies.backendBase = server.url();
    dependencies.http = &http;
    dependencies.now = [scheduler] { return scheduler->now(); };
    dependencies.appVersion = [] { return std::string("2.3.4"); };
    AnalyticsService analytics(std::move(dependencies));

    // Every kind of report the application makes, with the properties its senders pass.
    analytics.trackAppOpen();
    analytics.captureUTM(QUrl(QStringLiteral("tandro://open?utm_source=newsletter&utm_campaign=spring")));
    analytics.trackPageView("homepage_with_recording");
    analytics.trackClick("homepage_with_recording", "btn-settings");
    analytics.trackRecordingCompleted(754, 0);
    analytics.track("voice_to_text_done", {{"word_count", 12}});
    analytics.track("ai_summary_done",
                    {{"duration_seconds", 754}, {"word_count", 5}, {"model", SummarizationService::kDefaultModel}});
    analytics.track("share_sent");
    analytics.track("fn-transcript-engaged");
    ASSERT_TRUE(server.waitForRequests(2));  // the backend's app-open and recording-complete counters
    analytics.close();                       // uploads the queued events

    // Each item the texts name, and the fields that carry it.
    const std::map<QString, std::set<std::string>> carriedBy = {
        {QStringLiteral("every use of a feature or page with its time and session"),
         {"event_type", "time", "session_id", "event_id", "insert_id"}},
        {QStringLiteral("counts of launches and recordings"), {"app_opens", "count_of_recordings"}},
        {QStringLiteral("a last-active date"), {"last_active_date"}},
        {QStringLiteral("meeting lengths"), {"duration_seconds"}},
        {QStringLiteral("word counts"), {"word_count"}},
        {QStringLiteral("the notes model's name"), {"model"}},
        {QStringLiteral("the campaign text of the link that opened Tandro"), {"source_utm"}},
        {QStringLiteral("version numbers of Tandro, its analytics library and the system"),
         {"app_version", "os_name", "os_version", "platform", "library", "appVersion"}},
        {QStringLiteral("random IDs for this installation"), {"device_id", "user_id", "deviceId"}}};
    const QStringList& items = DataDestinations::usageAnalytics().items;
    EXPECT_EQ(std::set<QString>(items.begin(), items.end()).size(), carriedBy.size());
    std::set<std::string> named;
    for (const QString& item : items) {
        ASSERT_TRUE(carriedBy.count(item)) << item.toStdString();
        named.insert(carriedBy.at(item).begin(), carriedBy.at(item).end());
    }

    std::set<std::string> sent;
    const auto uploads = server.requestsTo("/2/httpapi");
    ASSERT_FALSE(uploads.empty());
    for (const auto& upload : uploads) {
        const json batch = json::parse(upload.body);
        for (const json& event : batch["events"]) {
            for (const auto& [field, value] : event.items()) {
                if (field == "event_properties") {
                    for (const auto& [property, v] : value.items()) sent.insert(property);
                } else if (field == "user_properties") {
                    for (const auto& [operation, properties] : value.items()) {
                        for (const auto& [property, v] : properties.items()) sent.insert(property);
                    }
                } else {
                    sent.insert(field);
                }
            }
        }
    }
    for (const char* path : {"/api/track/app-open", "/api/track/recording-complete"}) {
        const auto posts = server.requestsTo(path);
        ASSERT_EQ(posts.size(), 1u) << path;
        const json body = json::parse(posts[0].body);
        for (const auto& [member, value] : body.items()) sent.insert(member);
    }
    EXPECT_EQ(sent, named);
}

// Every text that tells the user where data goes names each receiver it speaks
// of with exactly what the facts say it gets; none contradicts them.
TEST(DataDestinationsTest, EveryTextAgreesWithTheFacts) {
    using D = DataDestinations;
    enum Receiver { notes, vendor, analytics, polish, hub, crashes };
    const struct {
        const char* name;
        QString text;
        std::vector<Receiver> names;
    } cases[] = {
        {"onboarding welcome", PrivacyTexts::meetingJourney(), {notes}},
        {"privacy card", PrivacyTexts::cardText(false), {notes, vendor, hub, crashes}},
        {"privacy card, polishing on", PrivacyTexts::cardText(true), {notes, vendor, hub, polish, crashes}},
        {"analytics row", PrivacyTexts::analyticsDescription(), {analytics}},
        {"crash-report row", PrivacyTexts::crashReportDescription(), {crashes}},
        {"terms 2", clause(2), {}},
        {"terms 3", clause(3), {hub}},
        {"terms 4", clause(4), {notes, vendor}},
        {"terms 5", clause(5), {analytics, crashes}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.text.toStdString();
        ASSERT_FALSE(c.text.isEmpty());
        for (Receiver receiver : c.names) {
            switch (receiver) {
                case notes:
                    EXPECT_TRUE(c.text.contains(D::notesService().recipient)) << text;
                    EXPECT_TRUE(c.text.contains(D::listed(D::notesService().items))) << text;
                    break;
                case vendor:
                    EXPECT_TRUE(c.text.contains(D::vendorSentence())) << text;
                    break;
                case analytics:
                    EXPECT_TRUE(c.text.contains(D::listed(D::usageAnalytics().items), Qt::CaseInsensitive)) << text;
                    EXPECT_TRUE(c.text.contains(D::listed(D::usageAnalyticsNever(), QStringLiteral("or")))) << text;
                    break;
                case polish:
                    EXPECT_TRUE(c.text.contains(D::polishService().recipient)) << text;
                    break;
                case hub:
                    EXPECT_TRUE(c.text.contains(D::modelHubSentence())) << text;
                    break;
                case crashes:
                    // What a report carries, and that it is on until switched off.
                    EXPECT_TRUE(c.text.contains(D::listed(D::crashReports().items), Qt::CaseInsensitive)) << text;
                    EXPECT_TRUE(c.text.contains(QStringLiteral("by default"), Qt::CaseInsensitive)) << text;
                    break;
            }
        }
        // What the texts said before they were made true.
        for (const char* wrong : {"never uploaded", "never leave", "transcript text only", "title and quick notes",
                                  "identifiers", "Stack traces only", "counts of features used"}) {
            EXPECT_FALSE(c.text.contains(QString::fromUtf8(wrong))) << wrong << " in " << text;
        }
    }
    // The receivers' items as the facts state them.
    EXPECT_EQ(D::listed(D::notesService().items), "transcript, title, attendees, date and quick notes");
    EXPECT_EQ(D::vendor().items, D::notesService().items);
    EXPECT_TRUE(D::usageAnalyticsNever().contains("meeting titles"));
    // Where crash reports go, that they are on by default and the switch that stops them.
    EXPECT_TRUE(D::crashReportSentence().contains(D::crashReports().recipient));
    EXPECT_TRUE(D::crashReportSentence().contains(QStringLiteral("on by default")));
    EXPECT_TRUE(D::crashReportSentence().contains(D::crashReportsSwitch()));
    EXPECT_EQ(D::listed({}), "");
    EXPECT_EQ(D::listed({"a"}), "a");
    EXPECT_EQ(D::listed({"a", "b"}, "or"), "a or b");
}

}  // namespace
}  // namespace tandro

namespace tandro {
namespace {

TEST(PrivacyTextsTest, StorageNoteNamesTheFolderInUse) {
    const std::filesystem::path home = QDir::homePath().toStdString();
    const struct {
        std::filesystem::path folder;
        const char* shown;
    } cases[] = {
        {home / "Documents" / "Tandro", "~/Documents/Tandro/"},
        {home / "Work" / "Meetings" / "", "~/Work/Meetings/"},
        {home, "~/"},
        {"/srv/shared/meetings", "/srv/shared/meetings/"},
        {home.string() + "-other/notes", nullptr},  // beside the home folder, not in it
    };
    for (const auto& c : cases) {
        const QString shown = c.shown ? QString::fromUtf8(c.shown)
                                      : QString::fromStdString(c.folder.string()) + QStringLiteral("/");
        EXPECT_EQ(PrivacyTexts::storageNote(c.folder), "Saved to " + shown + " \u00B7 audio stays on this computer")
            << c.folder;
    }
}

}  // namespace
}  // namespace tandro
