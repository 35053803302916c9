#include "tests/pipeline/summarization_fixture.h"
#include "tests/support/trickle_server.h"
#include "tests/support/wait_scale.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tandro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::delta;
using test::jsonReply;
using test::ScriptedReply;
using test::kBackendPath;
using test::kVendorPath;
using test::stream;
using test::vendorNotes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const QString kTranscript = QStringLiteral("[00:00] Let us begin\n\n[00:03] Agreed");

const char* const kHeadings[] = {"## 📌 Topic\n",          "## 👥 Attendees\n",       "## 🗝 Key Decisions\n",
                                 "## ✅ Action Items\n",   "## ❓ Open Questions\n", "## 📝 Summary\n"};

class SummarizeTest : public test::SummarizationTest {
protected:
    SummarizeTest() { enableAnalytics(); }

    void backendFails() { server.setReply(kBackendPath, jsonReply(401, R"({"error":"unauthorised"})")); }

    // With a vendor reply: a key is stored and the vendor answers with it.
    // Without one: no key is stored.
    void storeKeyFor(const std::optional<ScriptedReply>& vendor) {
        if (vendor) {
            defaults.setString("claudeAPIKey", "sk-ant-test");
            server.setReply(kVendorPath, *vendor);
        } else {
            defaults.remove("claudeAPIKey");
        }
    }

    std::string summarizeCapturingLog(const QString& transcript = kTranscript) {
        ::testing::internal::CaptureStdout();
        summarize(transcript);
        return ::testing::internal::GetCapturedStdout();
    }

    // Local notes hold the six headings in order and the action-item line.
    void expectLocalNotes(const std::string& notes) {
        std::size_t at = 0;
        for (const char* heading : kHeadings) {
            const auto found = notes.find(heading, at);
            ASSERT_NE(found, std::string::npos) << heading << " in order in\n" << notes;
            at = found;
        }
        EXPECT_THAT(notes, HasSubstr("\n- [ ] Review transcript for action items\n"));
        EXPECT_THAT(notes, StartsWith("## 📌 Topic\nBudget review\n\n"));
    }
};

TEST_F(SummarizeTest, BackendNotesEndReadyWithOneUsageEvent) {
    defaults.setString("claudeModel", "claude-opus-4-1");
    defaults.setString("claudeAPIKey", "sk-ant-test");
    server.setReply(kBackendPath, stream({delta("## 📌 Topic\n"), delta("Budget"), "data: [DONE]"}));

    const std::string log = summarizeCapturingLog();

    EXPECT_THAT(statuses, ElementsAre(MeetingStatus::summarizing, MeetingStatus::ready));
    EXPECT_EQ(notesFile(), "## 📌 Topic\nBudget");
    // The text grew beside the notes file, which held nothing until the stream was complete.
    ASSERT_EQ(http.snapshots.size(), 3u);
    for (const auto& snapshot : http.snapshots) EXPECT_EQ(snapshot.content, std::nullopt) << snapshot.line;
    EXPECT_EQ(http.snapshots[1].partial, "## 📌 Topic\nBudget");
    EXPECT_EQ(partialFile(), std::nullopt);
    EXPECT_EQ(server.requestsTo(kVendorPath).size(), 0u);
    EXPECT_EQ(json::parse(server.requestsTo(kBackendPath).at(0).body)["model"], "haiku");
    EXPECT_EQ(log,
              "[Summary] summarize() called for 'Budget review' — transcript 36 chars\n"
              "[Summary] Status set to .summarizing\n"
              "[Summary] Backend streaming succeeded\n"
              "[Summary] Done — status set to .ready, 17 chars written\n");

    const auto events = uploadedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event_type"], "event-ai_summary_done");
    // No title: usage events carry no words of the meeting.
    EXPECT_EQ(events[0]["event_properties"], (json{{"duration_seconds", 754},
                                                   {"word_count", 4},
                                                   {"model", "claude-opus-4-1"}}));
}

TEST_F(SummarizeTest, EmptyTranscriptCountsNoWords) {
    server.setReply(kBackendPath, stream({delta("notes"), R"(data: {"type":"message_stop"})"}));
    summarize(QString());
    EXPECT_EQ(json::parse(server.requestsTo(kBackendPath).at(0).body)["transcript"], "(no transcript available)");
    const auto events = uploadedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event_properties"]["word_count"], 0);
}

TEST_F(SummarizeTest, WithoutKeyTheLocalNotesFollowTheBackendFailure) {
    backendFails();
    for (const char* storedKey : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(storedKey ? "empty key" : "no key");
        if (storedKey) defaults.setString("claudeAPIKey", storedKey);
        std::filesystem::remove(folder / "summary.md");  // local notes never replace existing ones
        statuses.clear();
        const std::string log = summarizeCapturingLog();

        EXPECT_THAT(statuses, ElementsAre(MeetingStatus::summarizing, MeetingStatus::ready));
        EXPECT_THAT(log, HasSubstr("[Summary] Backend stream HTTP 401\n"
                                   "[Summary] Backend stream failed: it answered with an error (401)\n"
                                   "[Summary] All AI paths failed — using basic summary\n"));
        const auto notes = notesFile();
        ASSERT_TRUE(notes);
        expectLocalNotes(*notes);
        EXPECT_THAT(*notes, HasSubstr("Transcript contains approximately 4 words.\n\n"
                                      "The notes service failed: it answered with an error (401). These are basic "
                                      "notes made on this computer."));
        EXPECT_THAT(*notes, Not(HasSubstr("Let us begin")));
    }
    EXPECT_EQ(server.requestsTo(kVendorPath).size(), 0u);
    EXPECT_TRUE(uploadedEvents().empty());
}

TEST_F(SummarizeTest, VendorNotesReplaceAPartialBackendStream) {
    defaults.setString("claudeAPIKey", "sk-ant-test");
    server.setReply(kBackendPath, stream({delta("half of the"), R"(data: {"type":"error"})"}));
    server.setReply(kVendorPath, vendorNotes("## 📌 Topic\nFrom the vendor"));

    const std::string log = summarizeCapturingLog();

    EXPECT_THAT(statuses, ElementsAre(MeetingStatus::summarizing, MeetingStatus::ready));
    EXPECT_EQ(notesFile(), "## 📌 Topic\nFrom the vendor");
    // The stream's partial text grew beside the notes, never as them, and went with the stream.
    ASSERT_FALSE(http.snapshots.empty());
    EXPECT_EQ(http.snapshots.front().partial, "half of the");
    for (const auto& snapshot : http.snapshots) EXPECT_EQ(snapshot.content, std::nullopt);
    EXPECT_EQ(partialFile(), std::nullopt);
    EXPECT_THAT(log, HasSubstr("[Summary] User Claude API key succeeded\n"));
    EXPECT_EQ(server.requestsTo(kVendorPath).at(0).exactHeader("x-api-key"), "sk-ant-test");
    EXPECT_TRUE(uploadedEvents().empty());
}

// Notes a meeting already has are replaced only by complete notes of a model,
// never by a broken stream or placeholders.
TEST_F(SummarizeTest, ExistingNotesGiveWayOnlyToCompleteNotes) {
    const std::string good = "## 📌 Topic\nEarlier notes";
    const struct {
        const char* name;
        ScriptedReply backend;
        std::optional<ScriptedReply> vendor;  // and a key stored
        std::string expected;
    } cases[] = {
        {"stream breaks, no key", stream({delta("half"), R"(data: {"type":"error"})"}), std::nullopt, good},
        {"stream refused, vendor fails", jsonReply(401, "{}"), jsonReply(500, "{}"), good},
        {"stream completes", stream({delta("new "), delta("notes"), "data: [DONE]"}), std::nullopt, "new notes"},
        {"stream breaks, vendor answers", stream({delta("half"), R"(data: {"type":"error"})"}),
         vendorNotes("from the vendor"), "from the vendor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(folder / "summary.md", good);
        server.setReply(kBackendPath, c.backend);
        storeKeyFor(c.vendor);
        statuses.clear();
        http.snapshots.clear();
        summarize(QStringLiteral("[00:00] Let us begin"));

        EXPECT_THAT(statuses, ElementsAre(MeetingStatus::summarizing, MeetingStatus::ready));
        for (const auto& snapshot : http.snapshots) EXPECT_EQ(snapshot.content, good);
        EXPECT_EQ(notesFile(), c.expected);
    }
}

// A stream whose body ends without "[DONE]" or "message_stop" was cut short:
// its text never becomes the notes, the next source takes over, notes the
// meeting already has stay, and no usage event counts it.
TEST_F(SummarizeTest, AStreamCutShortTakesTheFallback) {
    const std::string earlier = "## 📌 Topic\nEarlier notes";
    const struct {
        const char* name;
        bool hadNotes;
        std::optional<ScriptedReply> vendor;  // and a key stored
        std::optional<std::string> expected;  // nothing: the local notes
    } cases[] = {
        {"no notes yet, no key", false, std::nullopt, std::nullopt},
        {"no notes yet, vendor answers", false, vendorNotes("from the vendor"), "from the vendor"},
        {"earlier notes, no key", true, std::nullopt, earlier},
        {"earlier notes, vendor fails", true, jsonReply(500, "{}"), earlier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder / "summary.md");
        if (c.hadNotes) test::writeFile(folder / "summary.md", earlier);
        server.setReply(kBackendPath, stream({delta("## 📌 Topic\n"), delta("half of the")}));
        storeKeyFor(c.vendor);
        statuses.clear();
        const std::string log = summarizeCapturingLog();

        EXPECT_THAT(statuses, ElementsAre(MeetingStatus::summarizing, MeetingStatus::ready));
        EXPECT_THAT(log, Not(HasSubstr("Backend streaming succeeded")));
        const auto notes = notesFile();
        ASSERT_TRUE(notes);
        EXPECT_THAT(*notes, Not(HasSubstr("half of the")));
        EXPECT_EQ(partialFile(), std::nullopt);
        if (c.expected) {
            EXPECT_EQ(*notes, *c.expected);
        } else {
            expectLocalNotes(*notes);
        }
        if (c.hadNotes) {
            for (const auto& snapshot : http.snapshots) EXPECT_EQ(snapshot.content, earlier);
        }
        http.snapshots.clear();
    }
    EXPECT_TRUE(uploadedEvents().empty());
}

// A failed vendor call ends in the local notes, whose last line names the kind of
// failure as it came over the wire: the key refused, the vendor overloaded, no
// connection at all.
TEST_F(SummarizeTest, FailedVendorCallEndsInLocalNotesNamingTheKindOfFailure) {
    defaults.setString("claudeAPIKey", "sk-ant-wrong");
    // The backend's stream ends without text: the notes name that first, then the vendor's failure.
    const std::string failed = "The notes service failed: it sent no notes; ";
    // A vendor behind a certificate nobody vouches for (as an expired one with the clock far ahead),
    // and another host the vendor's address may send the request on to.
    test::HttpTestServer untrusted(test::HttpTestServer::Options{.tls = true});
    test::HttpTestServer otherHost(test::HttpTestServer::Options{.host = "127.0.0.2"});
    // A vendor that answers its notes one byte every 5 s.
    test::TrickleServer trickling("", test::TrickleServer::answer(200, "application/json",
                                                                  R"({"content":[{"type":"text","text":"late"}]})"));
    // Only the trickling vendor gets a short deadline: the others answer at once, however slowed
    // the run, and their kinds of failure must not turn into a late answer.
    const std::chrono::milliseconds generous = vendorBounds.overallCap;
    const struct {
        const char* name;
        std::optional<test::ScriptedReply> vendorReply;  // nothing: the vendor at `root`
        std::string hint;
        std::string root = {};
        std::optional<std::chrono::milliseconds> deadline = {};  // nothing: `generous`
    } cases[] = {
        {"key refused", jsonReply(401, R"({"error":{"type":"authentication_error"}})"),
         failed + "Claude refused the stored API key (401)."},
        {"overloaded", jsonReply(529, R"({"type":"error","error":{"type":"overloaded_error"}})"),
         failed + "Claude was overloaded (529)."},
        {"no connection", std::nullopt, failed + "Claude could not be reached (", "http://127.0.0.1:1"},
        {"unusable answer", jsonReply(200, R"({"content":[]})"),
         failed + "Claude's answer could not be used (Unexpected response format)."},
        // Reached, but its answer went on past the cap: too large, not out of reach.
        {"answer past its cap",
         test::ScriptedReply{.body = R"({"content":[{"type":"text","text":")",
                             .fillerBytes = std::size_t(64) << 20, .filler = "a"},
         failed + "Claude's answer was too large (more than 2 MiB)."},
        {"answer trickling past its deadline", std::nullopt,
         failed + "Claude did not answer in time (", trickling.url(), 500ms},
        {"certificate not verified", std::nullopt,
         failed + "Claude's certificate could not be verified; check the computer's date and time and the network.",
         untrusted.url()},
        // Sent on without the key, the request would come back refused, blaming a right key.
        {"sent on to another host", test::ScriptedReply{.status = 307, .headers = {{"Location", otherHost.url(kVendorPath)}}},
         failed + "Claude could not be reached (a redirect to " + otherHost.url(kVendorPath) + " was not followed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder / "summary.md");  // local notes never replace existing ones
        server.setReply(kBackendPath, stream({"data: [DONE]"}));  // no text: the backend path fails
        if (c.vendorReply) server.setReply(kVendorPath, *c.vendorReply);
        vendorRoot = c.root;
        vendorBounds.overallCap = c.deadline.value_or(generous);
        statuses.clear();
        summarize(kTranscript);
        EXPECT_THAT(statuses, ElementsAre(MeetingStatus::summarizing, MeetingStatus::ready));
        const auto notes = notesFile();
        ASSERT_TRUE(notes);
        expectLocalNotes(*notes);
        EXPECT_THAT(*notes, HasSubstr(" words.\n\n" + c.hint));
        EXPECT_THAT(*notes, testing::EndsWith("These are basic notes made on this computer."));
        EXPECT_THAT(*notes, Not(HasSubstr("Settings")));
        EXPECT_THAT(*notes, Not(HasSubstr("*")));
    }
    EXPECT_EQ(otherHost.requestCount(), 0u);
}

// A certificate that cannot be verified (the clock far ahead, a network that intercepts TLS) is
// named as such in the notes, for the notes service and for Claude, not as a lost connection.
TEST_F(SummarizeTest, AnUnverifiedCertificateIsNamedInTheNotes) {
    test::HttpTestServer untrusted(test::HttpTestServer::Options{.tls = true});
    const std::string check = "could not be verified; check the computer's date and time and the network. "
                              "These are basic notes made on this computer.";
    const struct {
        const char* name;
        const char* key;  // none: no key stored
        std::string vendorRoot;
        std::string hint;
    } cases[] = {
        {"the notes service's, no key stored", nullptr, {}, "The notes service's certificate " + check},
        {"the notes service's, then Claude refused the key", "sk-ant-wrong", {},
         "The notes service's certificate could not be verified; check the computer's date and time and the "
         "network; Claude refused the stored API key (401). These are basic notes made on this computer."},
        {"both", "sk-ant-test", untrusted.url(),
         "AI notes were not available: the certificates of the notes service and Claude " + check},
    };
    server.setReply(kVendorPath, jsonReply(401, R"({"error":{"type":"authentication_error"}})"));
    backendRoot = untrusted.url();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder / "summary.md");
        if (c.key) {
            defaults.setString("claudeAPIKey", c.key);
        } else {
            defaults.remove("claudeAPIKey");
        }
        vendorRoot = c.vendorRoot;
        summarize(kTranscript);
        const auto notes = notesFile();
        ASSERT_TRUE(notes);
        expectLocalNotes(*notes);
        EXPECT_THAT(*notes, testing::EndsWith(" words.\n\n" + c.hint));
    }
    EXPECT_EQ(untrusted.requestCount(), 0u);
}

// A backend whose notes stream comes one byte every 5 s ends at its overall cap (an answer that
// never ends) and the next source gives the notes: the vendor's when it answers, else the local ones, naming a vendor as slow.
// The meeting leaves summarizing either way.
TEST_F(SummarizeTest, TricklingAnswersEndAtTheirDeadlinesAndTheNextSourceGivesTheNotes) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
    test::TrickleServer backend(head, delta("## 📌 Topic\nfrom the slow service") + "\ndata: [DONE]\n");
    test::TrickleServer vendor("", test::TrickleServer::answer(200, "application/json",
                                                               R"({"content":[{"type":"text","text":"late"}]})"));
    backendRoot = backend.url();
    backendBounds.overallCap = 500ms;
    // Only a trickling vendor gets a short deadline: one that answers at once keeps the generous
    // one, so a slowed run does not turn its answer into a late one.
    const std::chrono::milliseconds generous = vendorBounds.overallCap;
    defaults.setString("claudeAPIKey", "sk-ant-test");
    const struct {
        const char* name;
        std::string vendorRoot;  // empty: the loopback server, which answers at once
        std::chrono::milliseconds vendorDeadline;
        std::optional<std::string> expected;  // nothing: the local notes
    } cases[] = {
        {"the vendor answers", "", generous, "## 📌 Topic\nfrom the vendor"},
        {"the vendor trickles too", vendor.url(), 500ms, std::nullopt},
    };
    server.setReply(kVendorPath, vendorNotes("## 📌 Topic\nfrom the vendor"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder / "summary.md");
        vendorRoot = c.vendorRoot;
        vendorBounds.overallCap = c.vendorDeadline;
        statuses.clear();
        summarize(kTranscript);
        EXPECT_THAT(statuses, ElementsAre(MeetingStatus::summarizing, MeetingStatus::ready));
        const auto notes = notesFile();
        ASSERT_TRUE(notes);
        if (c.expected) {
            EXPECT_EQ(*notes, *c.expected);
        } else {
            expectLocalNotes(*notes);
            EXPECT_THAT(*notes, HasSubstr("Claude did not answer in time"));
        }
        EXPECT_EQ(partialFile(), std::nullopt);
    }
    EXPECT_EQ(backend.connectionCount(), 2u);
    EXPECT_EQ(vendor.connectionCount(), 1u);
}

// A slow model on a long meeting streams its notes for much longer than the idle limit: a stream
// that keeps delivering gives the service's notes however long it runs. One gone silent past the
// idle limit, or trickling below the rate floor, is given up: the vendor's notes follow when a key
// is stored, else the local notes, which say that the service did not finish in time (not that it
// was unavailable); the log says so too.
TEST_F(SummarizeTest, ANotesStreamIsGivenUpForSilenceOrStarvationNeverForItsLength) {
    const std::chrono::milliseconds idle = test::scaledWait(1500ms);
    // The rate floor over windows as long as the idle limit; the cap only against endless answers.
    backendBounds = {idle, 50, idle, test::scaledWait(60s)};

    // Steady: an event (about 90 bytes) every fifteenth of the idle limit, for three idle limits.
    std::vector<std::string> lines;
    std::string steadyNotes;
    for (int i = 0; i < 46; ++i) {
        const std::string fragment = i == 0 ? "## 📌 Topic\n" : "word" + std::to_string(i) + " ";
        lines.push_back(delta(fragment));
        steadyNotes += fragment;
    }
    lines.push_back("data: [DONE]");
    ScriptedReply steady = stream(lines);
    steady.lineDelay = idle / 15;
    // Silent: a first fragment, then nothing until the test ends.
    ScriptedReply silent = stream({delta("## 📌 Topic\nhalf"), delta(" never"), "data: [DONE]"});
    silent.lineDelay = 1h;
    // Starved: a byte every 100 ms (10 bytes/s), so never silent for the idle limit.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
    test::TrickleServer starved(head, delta("## 📌 Topic\nstarved" + std::string(200, '.')) + "\ndata: [DONE]\n",
                                100ms);

    const std::string basic = ". These are basic notes made on this computer.";
    const std::string late = " words.\n\nThe notes service did not finish in time (";
    const std::string fromVendor = "## 📌 Topic\nfrom the vendor";
    enum class Source { backend, vendor, local };
    const struct {
        const char* name;
        ScriptedReply backend;
        std::string backendRoot;               // empty: the loopback server with `backend`
        std::optional<ScriptedReply> vendor;  // and a key stored
        Source source;
        std::vector<std::string> localHolds;  // parts of the local notes' closing line
    } cases[] = {
        {"steady for three idle limits", steady, "", std::nullopt, Source::backend, {}},
        {"silent past the idle limit", silent, "", std::nullopt, Source::local, {late}},
        {"silent past the idle limit, the vendor answers", silent, "", vendorNotes(fromVendor), Source::vendor, {}},
        {"below the rate floor", {}, starved.url(), std::nullopt, Source::local, {late}},
        {"below the rate floor, the key refused", {}, starved.url(), jsonReply(401, R"({"error":{}})"), Source::local,
         {late, "); Claude refused the stored API key (401)" + basic}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder / "summary.md");
        server.setReply(kBackendPath, c.backend);
        backendRoot = c.backendRoot;
        storeKeyFor(c.vendor);
        statuses.clear();
        const auto started = std::chrono::steady_clock::now();
        const std::string log = summarizeCapturingLog();
        const auto took = std::chrono::steady_clock::now() - started;

        EXPECT_THAT(statuses, ElementsAre(MeetingStatus::summarizing, MeetingStatus::ready));
        const auto notes = notesFile();
        ASSERT_TRUE(notes);
        EXPECT_EQ(partialFile(), std::nullopt);
        if (c.source == Source::backend) {
            // Taken whole after three idle limits, which were once the whole stream's bound.
            EXPECT_EQ(*notes, steadyNotes);
            EXPECT_GE(took, 3 * idle);
            EXPECT_THAT(log, HasSubstr("[Summary] Backend streaming succeeded\n"));
            continue;
        }
        // The log names why the service was given up.
        EXPECT_THAT(log, HasSubstr("[Summary] Backend stream did not finish in time ("));
        EXPECT_THAT(log, Not(HasSubstr("Backend streaming succeeded")));
        if (c.source == Source::vendor) {
            EXPECT_EQ(*notes, fromVendor);
            continue;
        }
        expectLocalNotes(*notes);
        EXPECT_THAT(*notes, testing::EndsWith(basic));
        EXPECT_THAT(*notes, Not(HasSubstr("not available")));
        for (const std::string& part : c.localHolds) EXPECT_THAT(*notes, HasSubstr(part));
    }
}

// "Auto-summarize new recordings" off: the transcript goes nowhere (neither the
// notes service nor the vendor, though a key is stored), the meeting still gets
// notes made on this computer that say why, and no usage event counts AI notes.
TEST_F(SummarizeTest, AutoSummarizeOffSendsNothingAndWritesLocalNotes) {
    defaults.setBool(SummarizationService::kAutoSummarizeKey, false);
    defaults.setString("claudeAPIKey", "sk-ant-test");
    server.setReply(kBackendPath, stream({delta("## 📌 Topic\nfrom the service"), "data: [DONE]"}));
    server.setReply(kVendorPath, vendorNotes("## 📌 Topic\nfrom the vendor"));

    const std::string log = summarizeCapturingLog();

    EXPECT_EQ(server.requestsTo(kBackendPath).size(), 0u);
    EXPECT_EQ(server.requestsTo(kVendorPath).size(), 0u);
    EXPECT_THAT(statuses, ElementsAre(MeetingStatus::summarizing, MeetingStatus::ready));
    const auto notes = notesFile();
    ASSERT_TRUE(notes);
    expectLocalNotes(*notes);
    EXPECT_THAT(*notes, testing::EndsWith("Auto-summarize is off, so the transcript was not sent anywhere. These are "
                                          "basic notes made on this computer."));
    EXPECT_THAT(*notes, Not(HasSubstr("Let us begin")));
    EXPECT_THAT(log, HasSubstr("Auto-summarize is off"));

    // Turned on again, the next meeting's notes come from the service as before.
    defaults.setBool(SummarizationService::kAutoSummarizeKey, true);
    std::filesystem::remove(folder / "summary.md");
    summarize(kTranscript);
    EXPECT_EQ(server.requestsTo(kBackendPath).size(), 1u);
    EXPECT_EQ(notesFile(), "## 📌 Topic\nfrom the service");
    // Only the run that made AI notes counted one.
    EXPECT_EQ(uploadedEvents().size(), 1u);
}

TEST_F(SummarizeTest, KeyWithLineBreakIsNeverSent) {
    defaults.setString("claudeAPIKey", "sk-ant-test\r\nX-Injected: yes");
    backendFails();

    const std::string log = summarizeCapturingLog();

    EXPECT_EQ(server.requestsTo(kVendorPath).size(), 0u);
    EXPECT_THAT(log, HasSubstr("[Summary] Stored Claude API key ignored"));
    EXPECT_THAT(statuses, ElementsAre(MeetingStatus::summarizing, MeetingStatus::ready));
    const auto notes = notesFile();
    ASSERT_TRUE(notes);
    expectLocalNotes(*notes);
    EXPECT_THAT(*notes, testing::EndsWith("The notes service failed: it answered with an error (401). These are "
                                          "basic notes made on this computer."));
}

TEST_F(SummarizeTest, UnwritableNotesEndFailedWithoutUsageEvent) {
    std::filesystem::remove_all(folder);
    server.setReply(kBackendPath, stream({delta("x"), delta("y"), "data: [DONE]"}));

    const std::string log = summarizeCapturingLog();

    EXPECT_THAT(statuses, ElementsAre(MeetingStatus::summarizing, MeetingStatus::failed));
    // In this order; the library's own save of the meeting may log from its thread in between.
    const auto streamed = log.find("[Summary] Backend streaming succeeded\n");
    const auto notWritten = log.find("\n[Summary] Failed to write summary: ");
    ASSERT_NE(streamed, std::string::npos) << log;
    ASSERT_NE(notWritten, std::string::npos) << log;
    EXPECT_LT(streamed, notWritten) << log;
    EXPECT_THAT(log, Not(HasSubstr("Done")));
    EXPECT_FALSE(std::filesystem::exists(folder / "summary.md"));
    EXPECT_TRUE(uploadedEvents().empty()) << "no success is reported for notes that were not written";
}

TEST_F(SummarizeTest, StatusChangesKeepEditsMadeToTheLibraryEntryMeanwhile) {
    backendFails();
    // The user renames the meeting and adds attendees after finalising took its copy.
    Meeting edited = meeting;
    edited.title = QStringLiteral("Budget review Q3");
    edited.attendees = {QStringLiteral("Ana")};
    edited.tags = {QStringLiteral("finance")};
    library.updateMeeting(edited);
    summarize(kTranscript);
    ASSERT_EQ(library.meetings().size(), 1);
    const Meeting& stored = library.meetings().front();
    EXPECT_EQ(stored.status, MeetingStatus::ready);
    EXPECT_EQ(stored.title, edited.title);
    EXPECT_EQ(stored.attendees, edited.attendees);
    EXPECT_EQ(stored.tags, edited.tags);
    EXPECT_EQ(stored.durationSeconds, 754);
}

}  // namespace
}  // namespace tandro
