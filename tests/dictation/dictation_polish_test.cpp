#include "dictation/dictation_polish.h"

#include "tests/support/http_test_server.h"
#include "tests/support/peak_memory.h"
#include "tests/support/recording_http_client.h"
#include "tests/support/trickle_server.h"
#include "tests/support/wait_scale.h"
#include "platform/main_actor/main_actor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace tandro {
namespace {

using namespace std::chrono_literals;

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

// What reading one capped answer may add to the peak of the process.
constexpr long kPeakRiseBoundKilobytes = test::peakRiseBoundKilobytes(32);

// An answer far past any rewrite is refused at its cap while it arrives: the client stops
// reading, holds none of the rest, and the input is used as for any failed request. An answer
// within the cap that only opens arrays stops at the nesting limit instead of costing memory
// for every level.
TEST(PolishTest, AnAnswerPastItsCapIsRefusedWithMemoryBounded) {
    constexpr std::size_t k64MB = std::size_t(64) << 20;
    const struct {
        const char* name;
        std::string start;
        std::size_t fillerBytes;
        std::string filler;
        bool failed;  // fails as a request does (with its console line), not as an unusable body
    } cases[] = {
        {"64 MB of polished text", R"({"polished":")", k64MB, "a", true},
        {"64 MB opening arrays", "", k64MB, "[", true},
        {"opening arrays up to the cap", "", kMaxPolishAnswerBytes, "[", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::HttpTestServer server;
        server.setReply("/api/dictation/polish",
                        test::ScriptedReply{.body = c.start, .fillerBytes = c.fillerBytes, .filler = c.filler});
        HttpClient http;
        const test::PeakMemory peak;
        ::testing::internal::CaptureStdout();
        const std::string result = polish("so we should go", http, server.url("/api/dictation/polish"));
        const std::string output = ::testing::internal::GetCapturedStdout();
        const long rise = peak.riseKilobytes();

        EXPECT_EQ(result, "so we should go");
        if (c.failed) {
            EXPECT_EQ(output.rfind("[Dictation] polish failed, using filler-cleaned text: ", 0), 0u) << output;
            // Past the cap, only what the connection's buffers took in was sent.
            EXPECT_LT(server.filledBytesSent(), k64MB / 2);
        } else {
            EXPECT_EQ(output, "");
        }
        EXPECT_LT(rise, kPeakRiseBoundKilobytes);
    }
}

// The polish answer (its head, or its body) comes one byte every 5 s: the request ends at its
// deadline however steadily bytes arrive, and the cleaned text is used as for any failure.
TEST(PolishTest, AnAnswerTricklingPastTheDeadlineAnswersTheInput) {
    const std::string answer = test::TrickleServer::answer(200, "application/json", R"({"polished":"So."})");
    const std::size_t headSize = answer.find("\r\n\r\n") + 4;
    const struct {
        const char* name;
        std::string sentAtOnce;
        std::string trickled;
    } cases[] = {
        {"head trickled", "", answer},
        {"body trickled", answer.substr(0, headSize), answer.substr(headSize)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TrickleServer trickle(c.sentAtOnce, c.trickled, 5s);
        HttpClient http;
        ::testing::internal::CaptureStdout();
        auto result = std::async(std::launch::async,
                                 [&] { return polish("so we should go", http, trickle.url("/p"), 300ms); });
        // A request without a deadline of its own would take minutes here.
        ASSERT_EQ(result.wait_for(test::scaledWait(20s)), std::future_status::ready);
        EXPECT_EQ(result.get(), "so we should go");
        const std::string output = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(output.rfind("[Dictation] polish failed, using filler-cleaned text: ", 0), 0u) << output;
    }
}

TEST(PolishTest, TheRequestEndsWithinEightSecondsInAll) {
    test::RecordingHttpClient http;  // nobody listens at port 1: the request fails at once
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(polish("keep me", http, "http://127.0.0.1:1/api/dictation/polish"), "keep me");
    ::testing::internal::GetCapturedStdout();
    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].deadline, 8s);
    EXPECT_EQ(requests[0].timeout, 8s);
}

// As many polishes hanging on a slow backend as the worker pool has threads leave that pool free:
// a job queued on it (a chunk's transcription) starts at once, not when the polishes give up.
TEST(PolishTest, HangingPolishesLeaveTheWorkerPoolFree) {
    HttpClient http;
    // The head at once, then the body a byte every 5 s: no time-out between bytes ends these.
    const std::string answer = test::TrickleServer::answer(200, "application/json", R"({"polished":"So."})");
    const std::size_t headSize = answer.find("\r\n\r\n") + 4;
    auto trickle = std::make_unique<test::TrickleServer>(answer.substr(0, headSize), answer.substr(headSize), 5s);
    const int hanging = workerPool().maxThreadCount();
    std::vector<QFuture<std::string>> polishes;
    for (int i = 0; i < hanging; ++i) {
        polishes.push_back(polishInBackground("text " + std::to_string(i), http, trickle->url("/p"), 10min));
    }
    // On the worker pool every polish would connect and hold a thread; on the network pool as many
    // as it has threads do, should the worker pool have more.
    const int connecting = std::min(hanging, networkPool().maxThreadCount());
    ASSERT_TRUE(trickle->waitForConnections(static_cast<std::size_t>(connecting)));

    auto started = std::make_shared<std::promise<void>>();
    std::future<void> jobStarted = started->get_future();
    runInBackground([started] { started->set_value(); });
    EXPECT_EQ(jobStarted.wait_for(test::scaledWait(10s)), std::future_status::ready);

    // Cutting the connections ends the polishes with their input.
    trickle.reset();
    for (int i = 0; i < hanging; ++i) {
        polishes[static_cast<std::size_t>(i)].waitForFinished();
        EXPECT_EQ(polishes[static_cast<std::size_t>(i)].result(), "text " + std::to_string(i));
    }
}

TEST(PolishTest, TheEndpointLiesUnderTheBackendRoot) {
    const std::string& url = polishURL();
    const std::string path = "/api/dictation/polish";
    ASSERT_GE(url.size(), path.size());
    EXPECT_EQ(url.substr(url.size() - path.size()), path);
}

}  // namespace
}  // namespace tandro
