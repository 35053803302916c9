#include "platform/http/http_client.h"

#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trickle_server.h"
#include "tests/support/wait_scale.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <variant>

namespace tandro {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::ScriptedReply;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// Runs `body` on a thread of its own in new mount and network namespaces whose only name server,
// 127.0.0.1:53, takes every query and never answers (as one a dropped VPN leaves configured). What
// the thread starts, such as libcurl's name-lookup thread, shares its namespaces; the rest of the
// process keeps the machine's. Answers why it could not be set up (then `body` did not run).
std::optional<std::string> withASilentNameServer(const std::function<void()>& body) {
    test::TempDir config;
    test::writeFile(config / "resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    test::writeFile(config / "nsswitch.conf", "hosts: files dns\n");
    std::optional<std::string> whyNot;
    std::thread([&] {
        int control = -1;
        int nameServer = -1;
        const auto fail = [&](const std::string& what) { whyNot = what + ": " + std::strerror(errno); };
        [&] {
            if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return fail("new namespaces");
            // Private first, so that the mounts below stay in this namespace.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("private mounts");
            for (const char* file : {"resolv.conf", "nsswitch.conf"}) {
                const std::string target = std::string("/etc/") + file;
                if (::mount((config / file).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                    return fail("mounting over " + target);
                }
            }
            control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq loopback{};
            std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
            if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &loopback) != 0) return fail("reading the loopback device");
            loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
            if (::ioctl(control, SIOCSIFFLAGS, &loopback) != 0) return fail("bringing the loopback device up");
            // Queries wait in this socket unread: no answer, and no refusal either.
            nameServer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(53);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (nameServer < 0 || ::bind(nameServer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                return fail("a name server on 127.0.0.1:53");
            }
            body();
        }();
        if (nameServer >= 0) ::close(nameServer);
        if (control >= 0) ::close(control);
    }).join();
    return whyNot;
}

class HttpClientTest : public ::testing::Test {
protected:
    HttpTestServer server;
    HttpClient client;

    // Without a timeout of the test's own, one that leaves a slowed-down build
    // (a sanitizer's) room for the exchange.
    HttpRequest request(std::string method, std::string path, std::vector<HttpHeader> headers = {},
                        std::string body = {}, std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
        HttpRequest r;
        r.method = std::move(method);
        r.url = server.url(path);
        r.headers = std::move(headers);
        r.body = std::move(body);
        r.timeout = timeout.value_or(test::scaledWait(5s));
        return r;
    }
};

TEST_F(HttpClientTest, SendsMethodPathHeadersAndBodyExactlyAsGiven) {
    struct Case {
        std::string method;
        std::string path;
        std::vector<HttpHeader> headers;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"POST", "/api/track/app-open", {{"content-type", "application/json"}}, R"({"deviceId":"A"})"},
        {"POST", "/api/crash/report", {{"Content-Type", "application/json"}, {"X-Trace", "1 2"}}, "{\n  \"a\": 1\n}"},
        {"GET", "/files?revision=main&x=%20", {{"Authorization", "Bearer t0k"}}, ""},
        {"PUT", "/thing", {{"CONTENT-TYPE", "text/plain"}}, "body"},
        {"DELETE", "/thing/1", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        server.clearRequests();
        HttpResponse response = client.send(request(c.method, c.path, c.headers, c.body));
        EXPECT_EQ(response.status, 200);
        ASSERT_EQ(server.requestCount(), 1u);
        auto got = server.requests().front();
        EXPECT_EQ(got.method, c.method);
        EXPECT_EQ(got.path + (got.query.empty() ? "" : "?" + got.query), c.path);
        EXPECT_EQ(got.body, c.body);

        // Exactly the given headers, with their case, plus what HTTP itself needs.
        std::vector<std::string> expected = {"Host"};
        for (const auto& h : c.headers) {
            expected.push_back(h.name);
            EXPECT_EQ(got.exactHeader(h.name), h.value) << h.name;
        }
        if (!c.body.empty() || c.method == "POST" || c.method == "PUT") expected.push_back("Content-Length");
        EXPECT_THAT(got.headerNames(), UnorderedElementsAreArray(expected));
    }
}

TEST_F(HttpClientTest, AnswersEveryStatusWithBodyAndHeaders) {
    for (int status : {200, 201, 404, 500}) {
        SCOPED_TRACE(status);
        server.enqueueReply("/status", ScriptedReply{.status = status, .body = "{\"error\":\"x\"}"});
        HttpResponse response = client.send(request("POST", "/status", {}, "{}"));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, "{\"error\":\"x\"}");
        EXPECT_EQ(response.header("CONTENT-TYPE"), "application/json");
    }
}

TEST_F(HttpClientTest, RefusesUrlsItMustNotUseAndSendsNothing) {
    for (std::string url : {"not a url", "/relative/path", "ftp://127.0.0.1/x", "http://example.com/api",
                            "file:///etc/passwd"}) {
        SCOPED_TRACE(url);
        HttpRequest r;
        r.url = url;
        try {
            client.send(r);
            ADD_FAILURE() << "no error";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.kind(), HttpError::Kind::invalidRequest);
        }
    }
    HttpRequest badHeader = request("GET", "/x", {{"X-Bad", "a\r\nInjected: yes"}});
    EXPECT_THROW(client.send(badHeader), HttpError);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpClientTest, FailsWithTimeoutWhenTheServerStaysSilent) {
    server.setReply("/slow", ScriptedReply{.delay = 3s});
    auto started = std::chrono::steady_clock::now();
    try {
        client.send(request("POST", "/slow", {}, "{}", 200ms));
        ADD_FAILURE() << "no timeout";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::timeout);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// A name server that never answers holds no request past its limit, whichever limit it is: the
// request fails as a timeout soon after it, and says how long it really took.
TEST_F(HttpClientTest, ANameServerThatNeverAnswersHoldsNoRequestPastItsLimit) {
    struct Case {
        const char* name;
        std::chrono::milliseconds timeout;
        std::chrono::milliseconds deadline;
    };
    const Case cases[] = {
        {"the idle limit", 300ms, 0ms},
        {"the deadline", 60s, 300ms},
    };
    struct Outcome {
        std::optional<HttpError::Kind> kind;
        std::string message;
        std::chrono::duration<double> took{};
    };
    std::vector<Outcome> outcomes;
    const auto whyNot = withASilentNameServer([&] {
        for (const Case& c : cases) {
            HttpRequest r;
            r.url = "https://unanswered.invalid.test/api/dictation/polish";
            r.timeout = c.timeout;
            r.deadline = c.deadline;
            Outcome outcome;
            const auto started = std::chrono::steady_clock::now();
            try {
                client.send(r);
            } catch (const HttpError& error) {
                outcome.kind = error.kind();
                outcome.message = error.what();
            }
            outcome.took = std::chrono::steady_clock::now() - started;
            outcomes.push_back(outcome);
        }
    });
    if (whyNot) GTEST_SKIP() << "no private name server can be set up here (" << *whyNot << ")";
    ASSERT_EQ(outcomes.size(), std::size(cases));
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const Case& c = cases[i];
        const Outcome& outcome = outcomes[i];
        SCOPED_TRACE(c.name);
        const auto limit = c.deadline.count() > 0 ? c.deadline : c.timeout;
        EXPECT_EQ(outcome.kind, HttpError::Kind::timeout) << outcome.message;
        EXPECT_LT(outcome.took, limit + test::scaledWait(500ms)) << outcome.message;
        // The message states the wait the caller had, not only the limit it asked for.
        const auto at = outcome.message.find("the request took ");
        ASSERT_NE(at, std::string::npos) << outcome.message;
        const double stated = std::stod(outcome.message.substr(at + std::strlen("the request took ")));
        EXPECT_GE(stated, std::chrono::duration<double>(limit).count() - 0.005) << outcome.message;
        EXPECT_LE(stated, outcome.took.count() + 0.005) << outcome.message;
    }
}

TEST_F(HttpClientTest, ReportsARefusedConnectionAsTransportError) {
    std::string url;
    {
        HttpTestServer closed;
        url = closed.url("/gone");
    }
    HttpRequest r;
    r.url = url;
    r.timeout = 2s;
    try {
        client.send(r);
        ADD_FAILURE() << "no error";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::transport);
    }
}

TEST_F(HttpClientTest, StreamsTheBodyLineByLine) {
    server.setReply("/stream", ScriptedReply{.contentType = "text/event-stream",
                                             .lines = {"event: x", "data: {\"a\":1}\r", "", "data: [DONE]"}});
    std::vector<std::string> lines;
    std::optional<int> headStatus;
    HttpResponse head = client.streamLines(
        request("POST", "/stream", {{"content-type", "application/json"}}, "{}"),
        [&](const HttpResponse& h) {
            headStatus = h.status;
            EXPECT_TRUE(lines.empty());
            return true;
        },
        [&](std::string_view line) {
            lines.emplace_back(line);
            return true;
        });
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(headStatus, 200);
    EXPECT_THAT(lines, ElementsAre("event: x", "data: {\"a\":1}", "", "data: [DONE]"));
}

TEST_F(HttpClientTest, DeliversALastLineWithoutLineBreak) {
    server.setReply("/plain", ScriptedReply{.body = "one\r\ntwo\nthree"});
    std::vector<std::string> lines;
    client.streamLines(request("GET", "/plain"), {}, [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    EXPECT_THAT(lines, ElementsAre("one", "two", "three"));
}

TEST_F(HttpClientTest, CallerCanStopBeforeOrWithinTheBody) {
    server.setReply("/stream", ScriptedReply{.lines = {"1", "2", "3", "4"}});
    std::vector<std::string> lines;
    client.streamLines(request("GET", "/stream"), {}, [&](std::string_view line) {
        lines.emplace_back(line);
        return lines.size() < 2;
    });
    EXPECT_THAT(lines, ElementsAre("1", "2"));

    server.setReply("/error", ScriptedReply{.status = 503, .lines = {"never read"}});
    lines.clear();
    HttpResponse head = client.streamLines(
        request("GET", "/error"), [](const HttpResponse& h) { return h.status == 200; },
        [&](std::string_view line) {
            lines.emplace_back(line);
            return true;
        });
    EXPECT_EQ(head.status, 503);
    EXPECT_TRUE(lines.empty());
}

// The server breaks the connection after the first line, or holds the second
// one back until it closes (long after the test): the first line always
// arrives within the client's idle limit, however slow the machine.
TEST_F(HttpClientTest, ABrokenOrStalledStreamFailsAfterTheLinesThatArrived) {
    struct Case {
        ScriptedReply reply;
        std::chrono::milliseconds idleLimit;
        HttpError::Kind kind;
    };
    const std::vector<Case> cases = {
        {ScriptedReply{.lines = {"a", "b", "c"}, .breakAfterLines = 1}, test::scaledWait(5s),
         HttpError::Kind::transport},
        {ScriptedReply{.lines = {"a", "b"}, .lineDelay = 10min}, test::scaledWait(1s), HttpError::Kind::timeout},
    };
    for (const auto& c : cases) {
        server.enqueueReply("/stream", c.reply);
        std::vector<std::string> lines;
        try {
            client.streamLines(request("GET", "/stream", {}, {}, c.idleLimit), {}, [&](std::string_view line) {
                lines.emplace_back(line);
                return true;
            });
            ADD_FAILURE() << "no error";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.kind(), c.kind);
        }
        EXPECT_THAT(lines, ElementsAre("a"));
    }
}

// A body that keeps coming, but too slowly, ends as stalled within its window instead of holding
// the caller for ever: also when it comes in tiny pieces faster than a busy receiver takes them,
// which keeps libcurl reading in one long turn. The same floor leaves a transfer alone that keeps
// well above it for several windows.
TEST_F(HttpClientTest, ATransferBelowTheMinimumRateFailsAsStalled) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::chrono::milliseconds window;
        // How long the receiver takes over each piece.
        std::chrono::milliseconds perPiece;
        bool stalled;
    };
    const Case cases[] = {
        {"lines 50 ms apart", ScriptedReply{.lines = std::vector<std::string>(40, "x"), .lineDelay = 50ms}, 300ms, 0ms,
         true},
        {"tiny pieces to a slow receiver",
         ScriptedReply{.fillerBytes = std::size_t(8) << 20, .filler = "x\n", .fillerChunkBytes = 1}, 300ms, 1ms, true},
        // 80 KiB/s against 4 KiB/s: twenty times the floor, for two windows.
        {"4 KiB lines 50 ms apart", ScriptedReply{.lines = std::vector<std::string>(40, std::string(4096, 'y')), .lineDelay = 50ms},
         1s, 0ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer answering;
        answering.setReply("/body", c.reply);
        HttpRequest r = request("GET", "/body");
        r.url = answering.url("/body");
        r.minimumBytesPerSecond = 4096;
        r.stallWindow = c.window;
        std::size_t received = 0;
        std::optional<HttpError> failure;
        const auto started = std::chrono::steady_clock::now();
        try {
            client.streamBody(r, {}, [&](std::string_view bytes) {
                received += bytes.size();
                if (c.perPiece.count() > 0) std::this_thread::sleep_for(c.perPiece);
                return true;
            });
        } catch (const HttpError& error) {
            failure = error;
        }
        const auto took = std::chrono::steady_clock::now() - started;
        if (c.stalled) {
            ASSERT_TRUE(failure.has_value());
            EXPECT_EQ(failure->kind(), HttpError::Kind::stalled) << failure->what();
            EXPECT_LT(took, r.stallWindow + test::scaledWait(3s));
        } else {
            EXPECT_FALSE(failure.has_value()) << failure->what();
            EXPECT_EQ(received, c.reply.lines.size() * (c.reply.lines.front().size() + 1));
        }
    }
}

// An answer that keeps coming a byte every 5 s never trips the idle timeout; the deadline ends it,
// whether the head or the body trickles, whichever call reads it. A watchdog cancels a request
// that outlives its deadline by far, so a client without one fails here instead of hanging.
TEST_F(HttpClientTest, AnAnswerThatKeepsTricklingEndsAtItsDeadline) {
    const std::string answer = test::TrickleServer::answer(200, "text/plain", "line one\nline two\n");
    const std::size_t headSize = answer.find("\r\n\r\n") + 4;
    const struct {
        const char* name;
        std::string sentAtOnce;
        std::string trickled;
    } cases[] = {
        {"head trickled", "", answer},
        {"body trickled", answer.substr(0, headSize + 2), answer.substr(headSize + 2)},
    };
    using Call = std::function<void(const HttpRequest&)>;
    const std::pair<const char*, Call> calls[] = {
        {"send", [this](const HttpRequest& r) { client.send(r); }},
        {"streamLines",
         [this](const HttpRequest& r) { client.streamLines(r, {}, [](std::string_view) { return true; }); }},
    };
    for (const auto& c : cases) {
        for (const auto& [callName, call] : calls) {
            SCOPED_TRACE(std::string(c.name) + ", " + callName);
            test::TrickleServer trickle(c.sentAtOnce, c.trickled, 5s);
            HttpRequest slow;
            slow.url = trickle.url("/slow");
            slow.timeout = 8s;
            slow.deadline = 300ms;
            std::stop_source watchdog;
            slow.cancel = watchdog.get_token();
            auto outcome = std::async(std::launch::async, [&]() -> std::optional<HttpError::Kind> {
                try {
                    call(slow);
                } catch (const HttpError& error) {
                    return error.kind();
                }
                return std::nullopt;
            });
            if (outcome.wait_for(test::scaledWait(20s)) != std::future_status::ready) watchdog.request_stop();
            EXPECT_EQ(outcome.get(), HttpError::Kind::timeout);
        }
    }
}

// Plain http is followed only from this machine to this machine; nothing is sent elsewhere.
TEST_F(HttpClientTest, RedirectsLeaveHttpsOnlyFromLoopbackToLoopback) {
    struct Case {
        const char* name;
        std::string location;
        bool followed;
    };
    const Case cases[] = {
        {"loopback to loopback", server.url("/target"), true},
        {"relative on the same loopback host", "/target", true},
        {"loopback to localhost", "http://localhost:" + std::to_string(server.port()) + "/target", true},
        {"loopback to plain http elsewhere", "http://example.invalid/target", false},
        {"loopback to a routable address", "http://192.0.2.1/target", false},
        {"loopback to a name that begins like a loopback address", "http://127.0.0.1.lan.example/target", false},
        {"loopback to a name that begins with 127.", "http://127.example.invalid/target", false},
        {"another scheme", "ftp://127.0.0.1/target", false},
    };
    server.setReply("/target", ScriptedReply{.body = "arrived"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.setReply("/jump", ScriptedReply{.status = 302, .headers = {{"Location", c.location}}});
        try {
            const HttpResponse response = client.send(request("GET", "/jump"));
            EXPECT_TRUE(c.followed);
            EXPECT_EQ(response.body, "arrived");
        } catch (const HttpError& error) {
            EXPECT_FALSE(c.followed) << error.what();
            EXPECT_EQ(error.kind(), HttpError::Kind::refused) << error.what();
            EXPECT_TRUE(server.requestsTo("/target").empty());
        }
    }
}

// The vendor's key, an authorization and a cookie reach only the origin of the request's URL: a
// redirect to another host (or port) is followed without them, the other headers going on, and a
// request that asks so fails instead, naming the target, with nothing sent there.
TEST_F(HttpClientTest, CredentialsReachOnlyTheOriginTheyWereSetFor) {
    HttpTestServer otherHost(HttpTestServer::Options{.host = "127.0.0.2"});
    HttpTestServer otherPort;
    const std::vector<HttpHeader> headers = {{"x-api-key", "sk-secret"}, {"Authorization", "Bearer t0k"},
                                             {"Cookie", "session=1"},     {"anthropic-version", "2023-06-01"},
                                             {"content-type", "application/json"}, {"X-Trace", "1 2"}};
    const char* const credentials[] = {"x-api-key", "Authorization", "Cookie"};
    struct Case {
        const char* name;
        int status;
        std::string method;
        HttpTestServer* target;  // where the redirect leads
        bool throughSameOrigin;  // a redirect on the request's own origin comes first
        bool streamed;
        std::string methodThere;
        bool bodyThere;
    };
    const Case cases[] = {
        {"302 of a POST to another host", 302, "POST", &otherHost, false, false, "GET", false},
        {"303 of a POST to another host", 303, "POST", &otherHost, false, false, "GET", false},
        {"307 of a POST to another host", 307, "POST", &otherHost, false, false, "POST", true},
        {"308 of a POST to another host, streamed", 308, "POST", &otherHost, false, true, "POST", true},
        {"301 of a GET to another host", 301, "GET", &otherHost, false, false, "GET", false},
        {"302 of a GET to another port", 302, "GET", &otherPort, false, false, "GET", false},
        // The 302 on the way made it a GET.
        {"307 to another host after a 302 on the same origin", 307, "POST", &otherHost, true, false, "GET", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        c.target->clearRequests();
        c.target->setReply("/target", ScriptedReply{.body = "arrived", .headers = {{"X-Where", "target"}}});
        server.setReply("/same", ScriptedReply{.status = 302, .headers = {{"Location", "/jump"}}});
        server.setReply("/jump", ScriptedReply{.status = c.status, .body = "moved", .headers = {{"Location", c.target->url("/target")}}});
        HttpRequest r = request(c.method, c.throughSameOrigin ? "/same" : "/jump", headers, c.method == "POST" ? "{\"a\":1}" : "");

        HttpResponse response;
        std::string body;
        if (c.streamed) {
            response = client.streamBody(r, {}, [&](std::string_view bytes) {
                body.append(bytes);
                return true;
            });
        } else {
            response = client.send(r);
            body = response.body;
        }
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(body, "arrived");
        EXPECT_EQ(response.header("X-Where"), "target");

        // Where they were set, the credentials arrived, on every hop.
        for (const auto& hop : server.requests()) {
            for (const char* name : credentials) EXPECT_TRUE(hop.exactHeader(name).has_value()) << name << " " << hop.path;
        }
        EXPECT_EQ(server.requestsTo("/jump").size(), 1u);
        const auto there = c.target->requestsTo("/target");
        ASSERT_EQ(there.size(), 1u);
        for (const char* name : credentials) EXPECT_FALSE(there[0].header(name).has_value()) << name;
        EXPECT_EQ(there[0].exactHeader("anthropic-version"), "2023-06-01");
        EXPECT_EQ(there[0].exactHeader("X-Trace"), "1 2");
        EXPECT_EQ(there[0].method, c.methodThere);
        EXPECT_EQ(there[0].body, c.bodyThere ? "{\"a\":1}" : "");
        // The body's type goes with the body when the redirect turns the POST into a GET.
        EXPECT_EQ(there[0].header("content-type").has_value(), c.method == c.methodThere);
    }

    // Asked to, the client follows no such redirect at all.
    otherHost.clearRequests();
    server.setReply("/jump", ScriptedReply{.status = 302, .headers = {{"Location", otherHost.url("/target")}}});
    HttpRequest refusing = request("POST", "/jump", headers, "{}");
    refusing.credentialRedirect = CredentialRedirect::refuse;
    try {
        client.send(refusing);
        ADD_FAILURE() << "the redirect was followed";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::refused);
        EXPECT_THAT(error.what(), ::testing::HasSubstr(otherHost.url("/target")));
    }
    EXPECT_EQ(otherHost.requestCount(), 0u);

    // A request without credentials goes on to another host as it was.
    server.setReply("/jump", ScriptedReply{.status = 307, .headers = {{"Location", otherHost.url("/target")}}});
    client.send(request("POST", "/jump", {{"content-type", "application/json"}}, "{}"));
    ASSERT_EQ(otherHost.requestsTo("/target").size(), 1u);
    EXPECT_EQ(otherHost.requestsTo("/target")[0].body, "{}");
}

// Which headers count as credentials, whatever their case.
TEST_F(HttpClientTest, CredentialHeadersAreKnownByName) {
    for (const char* name : {"x-api-key", "X-API-KEY", "Authorization", "proxy-authorization", "Cookie", "X-Auth-Token",
                             "x-client-secret", "X-Password"}) {
        EXPECT_TRUE(isCredentialHeader(name)) << name;
    }
    for (const char* name : {"anthropic-version", "content-type", "Range", "Accept", "X-Trace"}) {
        EXPECT_FALSE(isCredentialHeader(name)) << name;
    }
}

// A server whose certificate cannot be verified (here: signed by itself; as well an expired one
// when the clock is far ahead, or a network that intercepts TLS) fails as that, not as a lost
// connection, directly and at the end of a redirect, and nothing is sent to it.
TEST_F(HttpClientTest, AnUntrustedCertificateIsNamedAsSuch) {
    HttpTestServer untrusted(HttpTestServer::Options{.tls = true});
    server.setReply("/jump", ScriptedReply{.status = 302, .headers = {{"Location", untrusted.url("/target")}}});
    HttpRequest direct = request("GET", "/target");
    direct.url = untrusted.url("/target");
    const std::function<void()> calls[] = {
        [&] { client.send(direct); },
        [&] { client.streamLines(direct, {}, [](std::string_view) { return true; }); },
        [&] { client.send(request("GET", "/jump", {{"x-api-key", "sk-secret"}})); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.kind(), HttpError::Kind::certificate) << error.what();
            EXPECT_THAT(error.what(), ::testing::HasSubstr("certificate"));
        }
    }
    EXPECT_EQ(untrusted.requestCount(), 0u);
}

// A hostile or broken server must not make the client hold or rescan an
// endless line: the exchange ends with its own error at the limit. The server
// makes the long answers as it sends them, so it is ready at once however busy
// the machine.
TEST_F(HttpClientTest, StreamedLinesAreBoundedInLengthAndTotal) {
    constexpr std::size_t kLine = HttpClient::kMaxLineBytes;
    const std::string ping = "data: {\"type\":\"ping\"}\n";
    const std::size_t pingsPastTheLimit = HttpClient::kMaxLinesBodyBytes / ping.size() + 1;
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::size_t linesBeforeEnd;
        bool tooLarge;
    };
    const Case cases[] = {
        {"64 MiB without a line break", ScriptedReply{.fillerBytes = std::size_t(64) << 20, .filler = "x"}, 0, true},
        {"one line too long among short ones", ScriptedReply{.body = "a\n" + std::string(kLine + 1, 'x') + "\nb\n"}, 1, true},
        {"the longest line allowed", ScriptedReply{.body = std::string(kLine, 'y') + "\r\nz"}, 2, false},
        {"short lines without end", ScriptedReply{.fillerBytes = pingsPastTheLimit * ping.size(), .filler = ping}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReply reply = c.reply;
        reply.contentType = "text/event-stream";
        server.setReply("/stream", reply);
        std::vector<std::size_t> lengths;
        std::optional<HttpError::Kind> failure;
        try {
            client.streamLines(request("GET", "/stream"), {}, [&](std::string_view line) {
                lengths.push_back(line.size());
                return true;
            });
        } catch (const HttpError& error) {
            failure = error.kind();
        }
        EXPECT_EQ(failure == HttpError::Kind::tooLarge, c.tooLarge);
        if (c.linesBeforeEnd > 0) {
            ASSERT_EQ(lengths.size(), c.linesBeforeEnd);
            EXPECT_EQ(lengths[0], c.reply.body.find_first_of("\r\n"));
        } else if (c.reply.filler == ping) {
            // Lines up to the limit arrive; the rest never does.
            EXPECT_GT(lengths.size(), 0u);
            EXPECT_LT(lengths.size(), pingsPastTheLimit);
        } else {
            EXPECT_TRUE(lengths.empty());
        }
    }
}

// Each request reads no more body than its limit: an answer whose length says it is longer is
// refused before its body is read, one without a length as soon as it goes past the limit, and
// streamed lines hold to the request's own line and body limits.
TEST_F(HttpClientTest, EveryCallReadsNoMoreThanItsRequestsLimit) {
    constexpr std::size_t kLimit = 1000;
    // Far more than the loopback connection's buffers take in (some tens of MiB at most), so a
    // client that stops reading past its limit leaves the server unable to send it all.
    constexpr std::size_t kFiller = std::size_t(64) << 20;
    enum class Call { send, post, lines };
    struct Case {
        const char* name;
        Call call;
        ScriptedReply reply;
        std::optional<std::size_t> maxLine;
        bool tooLarge;
    };
    const Case cases[] = {
        {"a length past the limit", Call::send, ScriptedReply{.body = std::string(kLimit + 1, 'x')}, {}, true},
        {"a body at the limit", Call::send, ScriptedReply{.body = std::string(kLimit, 'x')}, {}, false},
        {"no length, far past the limit", Call::send, ScriptedReply{.fillerBytes = kFiller}, {}, true},
        {"no length, at the limit", Call::send, ScriptedReply{.fillerBytes = kLimit}, {}, false},
        {"a fire-and-forget answer past the limit", Call::post, ScriptedReply{.fillerBytes = kFiller}, {},
         true},
        {"short lines past the body limit", Call::lines, ScriptedReply{.fillerBytes = kFiller, .filler = "a\n"},
         {}, true},
        {"a line past the line limit", Call::lines, ScriptedReply{.body = std::string(101, 'y') + "\n"}, 100, true},
        {"lines within both", Call::lines, ScriptedReply{.body = std::string(100, 'y') + "\nz"}, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer answering;
        answering.setReply("/answer", c.reply);
        HttpRequest r = request("GET", "/answer");
        r.url = answering.url("/answer");
        r.maxBodyBytes = kLimit;
        r.maxLineBytes = c.maxLine;
        std::optional<HttpError::Kind> failure;
        std::size_t received = 0;
        try {
            if (c.call == Call::send) {
                const HttpResponse response = client.send(r);
                received = response.body.size();
                EXPECT_EQ(response.status, 200);
            } else if (c.call == Call::post) {
                std::promise<HttpClient::Result> result;
                client.post(r, [&](const HttpClient::Result& outcome) { result.set_value(outcome); });
                auto future = result.get_future();
                ASSERT_EQ(future.wait_for(test::scaledWait(10s)), std::future_status::ready);
                const HttpClient::Result outcome = future.get();
                if (const auto* error = std::get_if<HttpError>(&outcome)) throw *error;
                received = std::get<HttpResponse>(outcome).body.size();
            } else {
                client.streamLines(r, {}, [&](std::string_view line) {
                    received += line.size() + 1;
                    return true;
                });
            }
        } catch (const HttpError& error) {
            failure = error.kind();
        }
        EXPECT_EQ(failure == HttpError::Kind::tooLarge, c.tooLarge);
        EXPECT_LE(received, kLimit);
        // The server stopped being read soon after the limit, before its end.
        EXPECT_LT(answering.filledBytesSent(), kFiller);
    }
}

TEST_F(HttpClientTest, FireAndForgetPostNeverWaitsForTheAnswer) {
    server.holdReplies();
    std::promise<HttpClient::Result> outcome;
    auto done = outcome.get_future();
    client.post(request("POST", "/api/track/app-open", {{"content-type", "application/json"}}, "{}"),
                [&](const HttpClient::Result& result) { outcome.set_value(result); });

    // The caller is back while the server still holds its answer.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
    server.releaseReplies();
    auto result = done.get();
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(result));
    EXPECT_EQ(std::get<HttpResponse>(result).status, 200);
}

TEST_F(HttpClientTest, StopTokenCancelsARunningRequest) {
    server.holdReplies();
    std::stop_source stop;
    HttpRequest r = request("GET", "/held");
    r.cancel = stop.get_token();
    auto running = std::async(std::launch::async, [&] { return client.send(r); });
    ASSERT_TRUE(server.waitForRequests(1));
    stop.request_stop();
    try {
        running.get();
        ADD_FAILURE() << "not cancelled";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::cancelled);
    }
    server.releaseReplies();
}

}  // namespace
}  // namespace tandro
