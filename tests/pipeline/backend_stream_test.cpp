#include "pipeline/summarization_error.h"
#include "platform/http/http_error.h"
#include "tests/pipeline/summarization_fixture.h"
#include "tests/support/recording_http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tandro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::delta;
using test::kBackendPath;
using test::stream;
using ::testing::UnorderedElementsAre;

class BackendStreamTest : public test::SummarizationTest {
protected:
    QString run(const QString& transcript = QStringLiteral("[00:00] hello there")) {
        return SummarizationService::streamSummaryFromBackend(transcript, meeting, environment());
    }

    // The distinct contents a reader of the stream's partial file saw, in order.
    std::vector<std::string> seenContents() const {
        std::vector<std::string> seen;
        for (const auto& snapshot : http.snapshots) {
            if (snapshot.partial && (seen.empty() || seen.back() != *snapshot.partial)) seen.push_back(*snapshot.partial);
        }
        return seen;
    }

    // No reader of "summary.md" saw a text before the stream said it was complete.
    void expectNoNotesBeforeTheEnd() const {
        for (std::size_t i = 0; i + 1 < http.snapshots.size(); ++i) {
            EXPECT_EQ(http.snapshots[i].content, std::nullopt) << "after " << http.snapshots[i].line;
        }
    }
};

TEST_F(BackendStreamTest, FragmentsGrowTheFileUntilDone) {
    server.setReply(kBackendPath, stream({
                                      "event: message_start",
                                      R"(data: {"type":"message_start","message":{"id":"m1"}})",
                                      ": keep-alive comment",
                                      "",
                                      delta("x"),
                                      "",
                                      delta("y"),
                                      delta("z"),
                                      "data: [DONE]",
                                      delta("after the end"),
                                  }));
    EXPECT_EQ(run(), QStringLiteral("xyz"));
    EXPECT_EQ(seenContents(), (std::vector<std::string>{"x", "xy", "xyz"}));
    expectNoNotesBeforeTheEnd();
    EXPECT_EQ(notesFile(), "xyz");
    EXPECT_EQ(partialFile(), std::nullopt) << "the end turned the partial file into the notes";
    EXPECT_EQ(http.snapshots.back().line, "data: [DONE]");  // nothing read after it
}

TEST_F(BackendStreamTest, RequestHeadersAndBody) {
    meeting.attendees = {QStringLiteral("Ana"), QStringLiteral("Bo Li")};
    meeting.quickNotes = {QuickNote{QUuid::createUuid(), 3725, QStringLiteral("wrap up")},
                          QuickNote{QUuid::createUuid(), 5, QStringLiteral("start — \"quoted\"")}};
    server.setReply(kBackendPath, stream({delta("notes"), "data: [DONE]"}));
    run(QStringLiteral("[00:00] hello"));

    const auto requests = server.requestsTo(kBackendPath);
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_THAT(request.headerNames(), UnorderedElementsAre("Content-Length", "Host", "content-type"));
    EXPECT_EQ(request.exactHeader("content-type"), "application/json");
    const json body = json::parse(request.body);
    EXPECT_EQ(request.body, body.dump()) << "compact JSON";
    EXPECT_EQ(body, (json{
                        {"transcript", "[00:00] hello"},
                        {"meetingTitle", "Budget review"},
                        {"meetingDate", "Mar 4, 2026, 9:15 AM"},
                        {"attendees", {"Ana", "Bo Li"}},
                        {"quickNotes",
                         {{{"timestamp", "62:05"}, {"text", "wrap up"}},
                          {{"timestamp", "00:05"}, {"text", "start — \"quoted\""}}}},
                        {"model", "haiku"},
                    }));
}

TEST_F(BackendStreamTest, ModelWordAndTranscriptSubstitution) {
    const struct {
        std::optional<std::string> storedModel;
        QString transcript;
        std::string sentModel;
        std::string sentTranscript;
    } cases[] = {
        {std::nullopt, QString(), "haiku", "(no transcript available)"},
        {"claude-haiku-4-5-20251001", QStringLiteral(" \n\n "), "haiku", " \n\n "},
        {"claude-sonnet-4-6", QStringLiteral("a"), "sonnet", "a"},
        {"claude-sonnet-4-6 ", QStringLiteral("a"), "haiku", "a"},
        {"claude-opus-4-1", QStringLiteral("a"), "haiku", "a"},
    };
    server.setReply(kBackendPath, stream({delta("notes"), "data: [DONE]"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storedModel.value_or("(absent)"));
        if (c.storedModel) defaults.setString("claudeModel", *c.storedModel);
        else defaults.remove("claudeModel");
        server.clearRequests();
        run(c.transcript);
        ASSERT_EQ(server.requestsTo(kBackendPath).size(), 1u);
        const json body = json::parse(server.requestsTo(kBackendPath)[0].body);
        EXPECT_EQ(body["model"], c.sentModel);
        EXPECT_EQ(body["transcript"], c.sentTranscript);
        EXPECT_EQ(body["attendees"], json::array());
        EXPECT_EQ(body["quickNotes"], json::array());
    }
}

TEST_F(BackendStreamTest, StreamEndings) {
    const std::string brokeOff = "its answer broke off before the notes were complete";
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::optional<std::string> text;  // nothing: the call fails with the parse case
        std::string why = {};             // what the failure says was wrong
    } cases[] = {
        {"done without the space is no end", {delta("a"), "data:[DONE]", delta("b"), "data: [DONE]"}, "ab"},
        {"message_stop ends", {delta("a"), R"(data: {"type":"message_stop"})", delta("b")}, "a"},
        {"end of body without an end event is cut short", {delta("a"), delta("b")}, std::nullopt, brokeOff},
        {"end of body after a foreign event is cut short", {delta("a"), R"(data: {"type":"message_delta"})"},
         std::nullopt, brokeOff},
        {"message_stop before any text", {R"(data: {"type":"message_start"})", R"(data: {"type":"message_stop"})"},
         std::nullopt, "it sent no notes"},
        {"done before any text", {"data: [DONE]", delta("late")}, std::nullopt, "it sent no notes"},
        {"empty body", {""}, std::nullopt, brokeOff},
        {"only empty fragments", {delta(""), delta("")}, std::nullopt, brokeOff},
        {"error after text",
         {delta("partial"), R"(data: {"type":"error","error":{"type":"overloaded_error"}})", delta("more")},
         std::nullopt, "it reported an error"},
        {"malformed and foreign lines are skipped",
         {"data: {not json", "data: [1,2]", "data: \"text\"", R"(data: {"type":5})", R"(data: {"delta":{"text":"no type"}})",
          R"(data: {"type":"content_block_delta","delta":{}})", R"(data: {"type":"content_block_delta","delta":"str"})",
          R"(data: {"type":"content_block_delta","delta":{"text":7}})", R"(data: {"type":"ping"})",
          R"(data:{"type":"content_block_delta","delta":{"text":"no space"}})", "data: \xFF\xFE", delta("ok"),
          "data: [DONE]"},
         "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder / "summary.md");
        http.snapshots.clear();
        server.setReply(kBackendPath, test::stream(c.lines));
        if (c.text) {
            EXPECT_EQ(run().toStdString(), *c.text);
            EXPECT_EQ(notesFile(), *c.text);
            continue;
        }
        try {
            run();
            ADD_FAILURE() << "the call should fail";
        } catch (const SummarizationError& error) {
            EXPECT_EQ(error.errorCase(), SummarizationError::Case::parse);
            EXPECT_EQ(error.detail(), c.why);
        }
        // A stream that did not complete leaves no notes, and no partial text either.
        EXPECT_EQ(notesFile(), std::nullopt);
        EXPECT_EQ(partialFile(), std::nullopt);
    }
}

TEST_F(BackendStreamTest, ErrorEventDropsThePartialText) {
    server.setReply(kBackendPath, stream({delta("partial "), delta("notes"), R"(data: {"type":"error"})"}));
    EXPECT_THROW(run(), SummarizationError);
    EXPECT_EQ(seenContents(), (std::vector<std::string>{"partial ", "partial notes"}));
    EXPECT_EQ(notesFile(), std::nullopt);
    EXPECT_EQ(partialFile(), std::nullopt);
}

TEST_F(BackendStreamTest, EveryFragmentReplacesTheFileButIgnoredLinesDoNot) {
    server.setReply(kBackendPath, stream({delta("a"), R"(data: {"type":"content_block_delta","delta":{}})", delta(""),
                                          "data: [DONE]"}));
    EXPECT_EQ(run(), QStringLiteral("a"));
    ASSERT_EQ(http.snapshots.size(), 4u);
    const ino_t first = http.snapshots[0].partialInode;
    EXPECT_NE(first, 0u);
    EXPECT_EQ(http.snapshots[1].partialInode, first) << "a delta without text must not rewrite the file";
    EXPECT_NE(http.snapshots[2].partialInode, first) << "an empty fragment still rewrites the file";
    EXPECT_EQ(http.snapshots[2].partial, "a");
    // The end renames the last version: the notes file is that very file.
    EXPECT_EQ(test::inodeOf(folder / "summary.md"), http.snapshots[2].partialInode);
    EXPECT_EQ(notesFile(), "a");
}

TEST_F(BackendStreamTest, StatusOtherThan200FailsWithTheHttpCase) {
    for (int status : {401, 500, 201}) {
        SCOPED_TRACE(status);
        test::ScriptedReply reply = stream({delta("must not be read")});
        reply.status = status;
        server.setReply(kBackendPath, reply);
        ::testing::internal::CaptureStdout();
        try {
            run();
            ADD_FAILURE() << "the call should fail";
        } catch (const SummarizationError& error) {
            EXPECT_EQ(error.errorCase(), SummarizationError::Case::http);
            EXPECT_EQ(error.statusCode(), status);
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Summary] Backend stream HTTP " + std::to_string(status) + "\n");
        EXPECT_EQ(notesFile(), std::nullopt);
    }
}

TEST_F(BackendStreamTest, BrokenConnectionFailsAndLeavesNoNotes) {
    test::ScriptedReply reply = stream({delta("one "), delta("two "), delta("three"), "data: [DONE]"});
    reply.breakAfterLines = 2;
    server.setReply(kBackendPath, reply);
    EXPECT_THROW(run(), HttpError);
    EXPECT_EQ(seenContents(), (std::vector<std::string>{"one ", "one two "}));
    EXPECT_EQ(notesFile(), std::nullopt);
    EXPECT_EQ(partialFile(), std::nullopt);
}

// A stream past its caps, one event longer than any or more events than any notes take, ends
// there as a failure of the notes service, and leaves no notes.
TEST_F(BackendStreamTest, AStreamPastItsCapsFailsAndLeavesNoNotes) {
    const std::string comment = ": " + std::string(100'000, 'k') + "\n";
    // Far more than the loopback connection's buffers take in (some tens of MiB at most): a
    // client that stops reading at the cap leaves the server unable to send it all.
    constexpr std::size_t kFiller = 16 * SummarizationService::kMaxStreamBytes;
    const struct {
        const char* name;
        test::ScriptedReply reply;
    } cases[] = {
        {"an event past its cap", stream({delta("one "), delta(std::string(SummarizationService::kMaxStreamEventBytes, 'x')),
                                          "data: [DONE]"})},
        {"a stream past its cap",
         test::ScriptedReply{.body = delta("one ") + "\n", .contentType = "text/event-stream",
                             .fillerBytes = kFiller, .filler = comment}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setReply(kBackendPath, c.reply);
        try {
            run();
            ADD_FAILURE() << "the stream was taken";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.kind(), HttpError::Kind::tooLarge) << error.what();
        }
        EXPECT_EQ(notesFile(), std::nullopt);
        EXPECT_EQ(partialFile(), std::nullopt);
    }
    EXPECT_LT(server.filledBytesSent(), kFiller);
}

TEST_F(BackendStreamTest, NothingListeningFailsWithTheTransportError) {
    auto env = environment();
    env.backendRoot = "http://127.0.0.1:1";
    EXPECT_THROW(SummarizationService::streamSummaryFromBackend(QStringLiteral("t"), meeting, env), HttpError);
}

// The time limit applies to silence, not to the whole stream: a stream that
// keeps sending may run longer than the limit, one that stalls for longer fails.
TEST_F(BackendStreamTest, IdleLimitEndsOnlyAStalledStream) {
    backendBounds.idleLimit = 400ms;

    test::ScriptedReply steady = stream({delta("a"), delta("b"), delta("c"), delta("d"), delta("e"), delta("f"),
                                         delta("g"), "data: [DONE]"});
    steady.lineDelay = 100ms;  // 700 ms in all, never 400 ms without a line
    server.enqueueReply(kBackendPath, steady);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(), QStringLiteral("abcdefg"));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);

    std::filesystem::remove(folder / "summary.md");  // a stream shows its progress only where no notes are
    http.snapshots.clear();
    test::ScriptedReply stalled = stream({delta("first"), delta("never")});
    stalled.lineDelay = 5s;
    server.enqueueReply(kBackendPath, stalled);
    try {
        run();
        ADD_FAILURE() << "the stalled stream should time out";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::timeout);
    }
    EXPECT_EQ(seenContents(), std::vector<std::string>{"first"});
    EXPECT_EQ(notesFile(), std::nullopt);
    EXPECT_EQ(partialFile(), std::nullopt);
}

TEST_F(BackendStreamTest, DeletedFolderOnlyLosesTheRewrites) {
    std::filesystem::remove_all(folder);
    server.setReply(kBackendPath, stream({delta("x"), delta("y"), "data: [DONE]"}));
    EXPECT_EQ(run(), QStringLiteral("xy"));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// Thousands of small fragments must not mean thousands of whole-file rewrites:
// readers see the notes grow once per second of streaming at most.
TEST_F(BackendStreamTest, ManyFragmentsReplaceTheFileAtMostOncePerSecond) {
    clockStep = 10ms;  // 2,000 fragments in 20 s of stream
    std::vector<std::string> lines;
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        lines.push_back(delta(std::to_string(i % 10)));
        expected += std::to_string(i % 10);
    }
    lines.push_back("data: [DONE]");
    server.setReply(kBackendPath, stream(lines));

    EXPECT_EQ(run().toStdString(), expected);
    // Every rewrite shows a longer text: 1 at the first fragment, then 1 per
    // 100 fragments (one second).
    const std::size_t versions = seenContents().size();
    EXPECT_GE(versions, 19u);
    EXPECT_LE(versions, 21u);
    EXPECT_EQ(http.snapshots.front().partial, "0");  // the first fragment shows at once
    expectNoNotesBeforeTheEnd();
    EXPECT_EQ(notesFile(), expected);                 // and the whole text at the end
}

TEST_F(BackendStreamTest, ExistingNotesAreLeftAloneWhileTheStreamRuns) {
    const std::string good = "## 📌 Topic\nEarlier notes";
    test::writeFile(folder / "summary.md", good);
    server.enqueueReply(kBackendPath, stream({delta("new "), delta("partial"), R"(data: {"type":"error"})"}));
    server.enqueueReply(kBackendPath, stream({delta("new "), delta("complete"), "data: [DONE]"}));

    EXPECT_THROW(run(), SummarizationError);
    EXPECT_EQ(notesFile(), good);
    http.snapshots.clear();
    EXPECT_EQ(run(), QStringLiteral("new complete"));  // written by summarize, not while streaming
    for (const auto& snapshot : http.snapshots) {
        EXPECT_EQ(snapshot.content, good);
        EXPECT_EQ(snapshot.partial, std::nullopt);
    }
    EXPECT_EQ(notesFile(), good);
}

// The application's own bounds travel with its requests: neither source is cut for its length
// while it keeps delivering, only by silence (2 minutes for the stream, 3 for the vendor, whose
// notes come whole), by a floor of 4 bytes per second over every 5 minutes, and by a 30-minute cap
// against an answer that never ends (the tests of slow answers inject shorter ones).
TEST_F(BackendStreamTest, TheApplicationsBoundsTravelWithTheRequests) {
    test::RecordingHttpClient recording;
    SummarizationService::Environment env = environment();
    const SummarizationService::Environment standard;
    env.http = &recording;
    // Nobody listens there: both requests fail at once, after they were handed to the client.
    env.backendRoot = env.vendorRoot = "http://127.0.0.1:1";
    env.backendBounds = standard.backendBounds;
    env.vendorBounds = standard.vendorBounds;
    EXPECT_THROW(SummarizationService::streamSummaryFromBackend(QStringLiteral("t"), meeting, env), HttpError);
    EXPECT_THROW(SummarizationService::summarizeWithUserKey("k", QStringLiteral("t"), meeting, env), HttpError);
    const auto requests = recording.requests();
    ASSERT_EQ(requests.size(), 2u);
    const struct {
        const char* name;
        std::chrono::milliseconds idle;
    } expected[] = {{"stream", 2min}, {"vendor", 3min}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(requests[i].timeout, expected[i].idle);
        EXPECT_EQ(requests[i].minimumBytesPerSecond, 4u);
        EXPECT_EQ(requests[i].stallWindow, 5min);
        EXPECT_EQ(requests[i].deadline, 30min);
    }
}

}  // namespace
}  // namespace tandro
