#include "dictation/dictation_polish.h"

#include "tests/support/http_test_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tandro {
namespace {

struct PolishCase {
    const char* name;
    int status;
    std::string body;
    std::string expected;
    // The console line written, or empty for none.
    std::string logLine;
};

class PolishTable : public ::testing::TestWithParam<PolishCase> {};

TEST_P(PolishTable, AnswersThePolishedTextOrTheInput) {
    const PolishCase& param = GetParam();
    test::HttpTestServer server;
    server.setReply("/api/dictation/polish", {param.status, param.body});
    HttpClient http;
    ::testing::internal::CaptureStdout();
    const std::string result = polish("so we should go", http, server.url("/api/dictation/polish"));
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, param.expected);
    EXPECT_EQ(output, param.logLine.empty() ? std::string() : param.logLine + "\n");

    const auto requests = server.requestsTo("/api/dictation/polish");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].exactHeader("content-type"), "application/json");
    EXPECT_FALSE(requests[0].header("authorization").has_value());
    EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"text", "so we should go"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PolishTable,
    ::testing::Values(
        PolishCase{"Polished", 200, R"({"polished":"So we should go."})", "So we should go.", ""},
        PolishCase{"PolishedKeptAsSent", 200, R"({"polished":"  um Yes  "})", "  um Yes  ", ""},
        PolishCase{"EmptyPolished", 200, R"({"polished":""})", "so we should go", ""},
        PolishCase{"NotAString", 200, R"({"polished":42})", "so we should go", ""},
        PolishCase{"MemberMissing", 200, R"({"text":"x"})", "so we should go", ""},
        PolishCase{"NotAnObject", 200, R"(["So."])", "so we should go", ""},
        PolishCase{"NotJson", 200, "So we should go.", "so we should go", ""},
        PolishCase{"ServerError", 500, R"({"polished":"ignored"})", "so we should go",
                   "[Dictation] polish HTTP error"},
        PolishCase{"Created", 201, R"({"polished":"ignored"})", "so we should go",
                   "[Dictation] polish HTTP error"}),
    [](const ::testing::TestParamInfo<PolishCase>& info) { return std::string(info.param.name); });

TEST(PolishTest, ATransportFailureAnswersTheInputWithAConsoleLine) {
    std::string url;
    {
        test::HttpTestServer server;  // closed again: nothing listens on its port
        url = server.url("/api/dictation/polish");
    }
    HttpClient http;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(polish("keep me", http, url), "keep me");
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.rfind("[Dictation] polish failed, using filler-cleaned text: ", 0), 0u) << output;
}

TEST(PolishTest, TheEndpointLiesUnderTheBackendRoot) {
    const std::string& url = polishURL();
    const std::string path = "/api/dictation/polish";
    ASSERT_GE(url.size(), path.size());
    EXPECT_EQ(url.substr(url.size() - path.size()), path);
}

}  // namespace
}  // namespace tandro
