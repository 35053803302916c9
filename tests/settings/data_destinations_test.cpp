#include "settings/data_destinations.h"

#include "core/calendar_context.h"
#include "core/meeting.h"
#include "pipeline/summarization_service.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/http_client.h"
#include "settings/privacy_texts.h"
#include "settings/terms_settings.h"
#include "tests/support/http_test_server.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <set>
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

// Every text that tells the user where data goes names each receiver it speaks
// of with exactly what the facts say it gets; none contradicts them.
TEST(DataDestinationsTest, EveryTextAgreesWithTheFacts) {
    using D = DataDestinations;
    enum Receiver { notes, vendor, analytics, polish, hub };
    const struct {
        const char* name;
        QString text;
        std::vector<Receiver> names;
    } cases[] = {
        {"onboarding welcome", PrivacyTexts::meetingJourney(), {notes}},
        {"privacy card", PrivacyTexts::cardText(false), {notes, vendor, hub}},
        {"privacy card, polishing on", PrivacyTexts::cardText(true), {notes, vendor, hub, polish}},
        {"analytics row", PrivacyTexts::analyticsDescription(), {analytics}},
        {"terms 2", clause(2), {}},
        {"terms 3", clause(3), {hub}},
        {"terms 4", clause(4), {notes, vendor}},
        {"terms 5", clause(5), {analytics}},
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
            }
        }
        // What the texts said before they were made true.
        for (const char* wrong : {"never uploaded", "never leave", "transcript text only", "title and quick notes",
                                  "identifiers"}) {
            EXPECT_FALSE(c.text.contains(QString::fromUtf8(wrong))) << wrong << " in " << text;
        }
    }
    // The receivers' items as the facts state them.
    EXPECT_EQ(D::listed(D::notesService().items), "transcript, title, attendees, date and quick notes");
    EXPECT_EQ(D::vendor().items, D::notesService().items);
    EXPECT_TRUE(D::usageAnalyticsNever().contains("meeting titles"));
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
