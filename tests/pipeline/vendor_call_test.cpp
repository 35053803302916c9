#include "pipeline/summarization_error.h"
#include "platform/http/http_error.h"
#include "tests/pipeline/summarization_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tandro {
namespace {

using nlohmann::json;
using test::jsonReply;
using test::kVendorPath;
using test::vendorNotes;
using ::testing::UnorderedElementsAre;

class VendorCallTest : public test::SummarizationTest {
protected:
    QString call(const std::string& key = "sk-ant-test") {
        return SummarizationService::summarizeWithUserKey(key, QStringLiteral("[00:00] hello"), meeting, environment());
    }

    // The case of the SummarizationError the call fails with.
    std::optional<SummarizationError::Case> failure() {
        try {
            call();
        } catch (const SummarizationError& error) {
            return error.errorCase();
        }
        return std::nullopt;
    }
};

TEST_F(VendorCallTest, SendsTheFixedHeadersAndBodyAndReturnsTheFirstText) {
    defaults.setString("claudeModel", "claude-sonnet-4-6");
    meeting.attendees = {QStringLiteral("Ana")};
    json reply = {{"content", {{{"type", "text"}, {"text", "## 📌 Topic\n  notes, untrimmed  \n"}},
                               {{"type", "text"}, {"text", "second block"}}}},
                  {"usage", {{"input_tokens", 10}}}};
    server.setReply(kVendorPath, jsonReply(200, reply.dump()));

    EXPECT_EQ(call(), QStringLiteral("## 📌 Topic\n  notes, untrimmed  \n"));

    const auto requests = server.requestsTo(kVendorPath);
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_THAT(request.headerNames(),
                UnorderedElementsAre("Content-Length", "Host", "x-api-key", "anthropic-version", "content-type"));
    EXPECT_EQ(request.exactHeader("x-api-key"), "sk-ant-test");
    EXPECT_EQ(request.exactHeader("anthropic-version"), "2023-06-01");
    EXPECT_EQ(request.exactHeader("content-type"), "application/json");

    const json body = json::parse(request.body);
    EXPECT_EQ(request.body, body.dump()) << "compact JSON";
    EXPECT_EQ(body.size(), 4u);
    EXPECT_EQ(body["model"], "claude-sonnet-4-6");
    EXPECT_EQ(body["max_tokens"], 1500);
    EXPECT_TRUE(body["max_tokens"].is_number_integer());
    EXPECT_EQ(body["system"].get<std::string>(), SummarizationService::systemPrompt());
    EXPECT_EQ(body["messages"],
              (json::array({{{"role", "user"},
                             {"content", SummarizationService::buildUserPrompt(QStringLiteral("[00:00] hello"), meeting,
                                                                               test::fixedCalendar())
                                             .toStdString()}}})));
    EXPECT_EQ(body["messages"][0]["content"],
              "Meeting title: Budget review\nDate: Mar 4, 2026, 9:15 AM\nAttendees: Ana\n\nTranscript:\n[00:00] hello");
}

TEST_F(VendorCallTest, DefaultModelWhenNoneIsStored) {
    server.setReply(kVendorPath, vendorNotes("n"));
    call();
    EXPECT_EQ(json::parse(server.requestsTo(kVendorPath).at(0).body)["model"], "claude-haiku-4-5-20251001");
}

TEST_F(VendorCallTest, EmptyTextIsStillNotes) {
    server.setReply(kVendorPath, vendorNotes(""));
    EXPECT_EQ(call(), QString());
}

TEST_F(VendorCallTest, StatusOtherThan200IsLoggedWithItsBody) {
    const struct {
        int status;
        std::string body;
        std::string logged;
        const char* description;
    } cases[] = {
        {401, R"({"type":"error","error":{"type":"authentication_error"}})",
         R"({"type":"error","error":{"type":"authentication_error"}})", "Invalid API key (401)"},
        {529, "overloaded", "overloaded", "API error 529"},
        {400, "bad \xFF bytes", "", "API error 400"},  // not UTF-8: logged as empty text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.setReply(kVendorPath, jsonReply(c.status, c.body));
        ::testing::internal::CaptureStdout();
        try {
            call();
            ADD_FAILURE() << "the call should fail";
        } catch (const SummarizationError& error) {
            EXPECT_EQ(error.errorCase(), SummarizationError::Case::http);
            EXPECT_EQ(error.statusCode(), c.status);
            EXPECT_STREQ(error.what(), c.description);
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "[Summary] Claude HTTP " + std::to_string(c.status) + ": " + c.logged + "\n");
    }
}

TEST_F(VendorCallTest, MalformedRepliesFailWithTheParseCase) {
    const char* bodies[] = {
        "",
        "not json",
        "[1,2]",
        R"("text")",
        R"({})",
        R"({"content":"notes"})",
        R"({"content":[]})",
        R"({"content":["notes"]})",
        R"({"content":[{"type":"text"}]})",
        R"({"content":[{"type":"text","text":42}]})",
        R"({"content":[{"text":"ok"}, 3]})",
        R"({"text":"notes"})",
    };
    for (const char* body : bodies) {
        server.setReply(kVendorPath, jsonReply(200, body));
        EXPECT_EQ(failure(), SummarizationError::Case::parse) << body;
    }
}

// A reply past its cap is not read on; one within it that only opens arrays is no reply.
TEST_F(VendorCallTest, AReplyPastItsCapOrNestingFails) {
    server.setReply(kVendorPath, test::ScriptedReply{.body = R"({"content":[{"type":"text","text":")",
                                                     .fillerBytes = std::size_t(64) << 20, .filler = "a"});
    try {
        call();
        ADD_FAILURE() << "the reply was taken";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::tooLarge) << error.what();
    }
    EXPECT_LT(server.filledBytesSent(), std::size_t(32) << 20);

    server.setReply(kVendorPath, jsonReply(200, std::string(SummarizationService::kMaxVendorReplyBytes, '[')));
    EXPECT_EQ(failure(), SummarizationError::Case::parse);
}

TEST_F(VendorCallTest, UnusableRootAndNoServer) {
    auto env = environment();
    for (const char* root : {"", "not a url", "api.example.com", "ftp://127.0.0.1"}) {
        env.vendorRoot = root;
        try {
            SummarizationService::summarizeWithUserKey("k", QString(), meeting, env);
            ADD_FAILURE() << root;
        } catch (const SummarizationError& error) {
            EXPECT_EQ(error.errorCase(), SummarizationError::Case::badURL) << root;
        }
    }
    env.vendorRoot = "http://127.0.0.1:1";
    EXPECT_THROW(SummarizationService::summarizeWithUserKey("k", QString(), meeting, env), HttpError);
    EXPECT_EQ(server.requestsTo(kVendorPath).size(), 0u);
}

}  // namespace
}  // namespace tandro
