#include "account/auth_error.h"
#include "account/auth_service.h"
#include "account/sign_in_callback.h"

#include "platform/keychain/memory_keychain.h"
#include "tests/account/recording_http_client.h"
#include "tests/support/http_test_server.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <regex>

namespace tandro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::HttpTestServer;
using test::ScriptedReply;
using Result = AuthService::SignInResult;

constexpr const char* kService = "com.tandro.app";

class AuthServiceTest : public ::testing::Test {
protected:
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    MemoryKeychain keychain;
    HttpTestServer server;
    test::RecordingHttpClient http;  // also shows what was handed to the client, at once
    AuthService::Clock::time_point now = AuthService::Clock::time_point(std::chrono::hours(24 * 20000));

    void SetUp() override { test::qtApp(); }

    std::unique_ptr<AuthService> makeService(std::string backend = {}) {
        AuthService::Dependencies dependencies;
        dependencies.keychain = &keychain;
        dependencies.defaults = &defaults;
        dependencies.http = &http;
        dependencies.backendURL = backend.empty() ? server.url() : backend;
        dependencies.now = [this] { return now; };
        dependencies.deviceModel = [] { return std::string("Test Machine 3000"); };
        dependencies.osVersion = [] { return std::string("Debian GNU/Linux 12 (bookworm)"); };
        return std::make_unique<AuthService>(std::move(dependencies));
    }

    // Runs a link request to its end; answers the error it ended with.
    std::exception_ptr requestLink(AuthService& auth, const std::string& email) {
        bool finished = false;
        std::exception_ptr outcome;
        auth.requestLink(email, [&](std::exception_ptr error) {
            outcome = error;
            finished = true;
        });
        EXPECT_TRUE(test::processEventsUntil([&] { return finished; }));
        return outcome;
    }

    static std::string messageOf(std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const AuthError& authError) {
            return std::string("AuthError: ") + authError.message();
        } catch (const HttpError& httpError) {
            return "HttpError";
        } catch (...) {
            return "other";
        }
    }
};

TEST_F(AuthServiceTest, RestoresTheSessionOnlyWhenTokenAndUserIdAreStored) {
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::optional<std::string> userId;
        bool loggedIn;
        std::optional<std::string> publishedUserId;
    };
    const std::vector<Case> cases = {
        {"both", "tok", "u1", true, "u1"},
        {"token only", "tok", std::nullopt, false, std::nullopt},
        {"user id only", std::nullopt, "u1", false, "u1"},
        {"neither", std::nullopt, std::nullopt, false, std::nullopt},
        {"token not UTF-8", std::string("\xff\xfe", 2), "u1", false, "u1"},
        {"user id not UTF-8", "tok", std::string("\xc3", 1), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keychain.remove(kService, "tandro.sessionToken");
        keychain.remove(kService, "tandro.userId");
        if (c.token) keychain.replace(kService, "tandro.sessionToken", *c.token);
        if (c.userId) keychain.replace(kService, "tandro.userId", *c.userId);
        auto auth = makeService();
        EXPECT_EQ(auth->isLoggedIn(), c.loggedIn);
        EXPECT_EQ(auth->userId(), c.publishedUserId);
    }
    // The e-mail comes from the user defaults, whatever the keychain holds.
    defaults.setString("tandro.userEmail", "ada@example.com");
    EXPECT_EQ(makeService()->userEmail(), "ada@example.com");
}

TEST_F(AuthServiceTest, LinkRequestPostsTheAddressWithAStableDeviceIdentity) {
    auto auth = makeService();
    ASSERT_EQ(requestLink(*auth, "ada@example.com"), nullptr);
    ASSERT_EQ(requestLink(*auth, "ada@example.com"), nullptr);
    auth->logout();
    ASSERT_EQ(requestLink(*auth, "Other@Example.com"), nullptr);

    const auto requests = server.requestsTo("/api/auth/request-link");
    ASSERT_EQ(requests.size(), 3u);
    const auto& first = requests[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    const json body = json::parse(first.body);
    EXPECT_EQ(body.size(), 4u);
    EXPECT_EQ(body["email"], "ada@example.com");
    EXPECT_EQ(body["deviceModel"], "Test Machine 3000");
    EXPECT_EQ(body["osVersion"], "Debian GNU/Linux 12 (bookworm)");
    const std::string deviceId = body["deviceId"];
    EXPECT_TRUE(std::regex_match(deviceId, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << deviceId;
    EXPECT_EQ(keychain.read(kService, "tandro.deviceId"), deviceId);
    // Same identity on every request, also after signing out; the address is sent as given.
    EXPECT_EQ(json::parse(requests[1].body)["deviceId"], deviceId);
    EXPECT_EQ(json::parse(requests[2].body)["deviceId"], deviceId);
    EXPECT_EQ(json::parse(requests[2].body)["email"], "Other@Example.com");
    EXPECT_EQ(first.body.find('\n'), std::string::npos) << "compact JSON";
}

TEST_F(AuthServiceTest, OnlyStatus200AcceptsTheLinkRequestAndErrorBodiesGiveTheMessage) {
    struct Case {
        int status;
        std::string body;
        std::string expected;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {200, "", ""},
        {200, R"({"error":"ignored"})", ""},
        {201, "", "Unknown error"},
        {204, "", "Unknown error"},
        {400, R"({"error":"That address cannot receive mail."})", "That address cannot receive mail."},
        {429, R"({"error":"Too many requests","detail":"wait"})", "Too many requests"},
        {400, R"({"error":"Bad","code":3})", "Unknown error"},
        {400, R"({})", "Unknown error"},
        {400, R"({"message":"no error member"})", "Unknown error"},
        {500, "<html>oops</html>", "Unknown error"},
        {400, R"(["error"])", "Unknown error"},
        {400, R"({"error":""})", ""},  // an empty "error" text is still the backend's text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        HttpResponse response;
        response.status = c.status;
        response.body = c.body;
        if (c.expected.empty() && c.status == 200) {
            EXPECT_NO_THROW(AuthService::checkLinkResponse(response));
            continue;
        }
        try {
            AuthService::checkLinkResponse(response);
            ADD_FAILURE() << "accepted";
        } catch (const AuthError& error) {
            EXPECT_EQ(std::string(error.what()), c.expected);
        }
    }

    // End to end: the backend's message comes back to the caller, and a
    // refused request leaves no pending sign-in.
    server.enqueueReply("/api/auth/request-link", ScriptedReply{400, R"({"error":"Unknown address"})"});
    auto auth = makeService();
    EXPECT_EQ(messageOf(requestLink(*auth, "ada@example.com")), "AuthError: Unknown address");
    EXPECT_FALSE(auth->hasPendingLinkRequest());
}

TEST_F(AuthServiceTest, LinkRequestWithoutABackendFailsWithTheTransportError) {
    int closedPort = 0;
    {
        HttpTestServer gone;
        closedPort = gone.port();
    }
    auto auth = makeService("http://127.0.0.1:" + std::to_string(closedPort));
    EXPECT_EQ(messageOf(requestLink(*auth, "ada@example.com")), "HttpError");
    EXPECT_FALSE(auth->hasPendingLinkRequest());
}

TEST_F(AuthServiceTest, SignInThroughTheCallbackAddressEndToEnd) {
    auto auth = makeService();
    std::vector<bool> published;
    QObject::connect(auth.get(), &AuthService::isLoggedInChanged, [&](bool value) { published.push_back(value); });

    ASSERT_EQ(requestLink(*auth, "ada@example.com"), nullptr);
    ASSERT_TRUE(auth->hasPendingLinkRequest());
    now += 9min;  // the user opens the mail a little later

    const QUrl callback("tandro://auth/callback?session_token=tok%2B1&user_id=user-42&email=ada%40example.com");
    EXPECT_EQ(auth->openCallback(callback), Result::signedIn);
    EXPECT_TRUE(auth->isLoggedIn());
    EXPECT_EQ(auth->userId(), "user-42");
    EXPECT_EQ(auth->userEmail(), "ada@example.com");
    EXPECT_EQ(published, std::vector<bool>{true});
    EXPECT_EQ(keychain.read(kService, "tandro.sessionToken"), "tok+1");
    EXPECT_EQ(keychain.read(kService, "tandro.userId"), "user-42");
    EXPECT_EQ(defaults.stringValue("tandro.userEmail"), "ada@example.com");

    // The next start restores it.
    auto restarted = makeService();
    EXPECT_TRUE(restarted->isLoggedIn());
    EXPECT_EQ(restarted->userId(), "user-42");

    // A link signs in once: the same address opened again is refused.
    const QUrl replay("tandro://auth/callback?session_token=other&user_id=intruder");
    EXPECT_EQ(auth->openCallback(replay), Result::noPendingRequest);
    EXPECT_EQ(keychain.read(kService, "tandro.sessionToken"), "tok+1");
}

TEST_F(AuthServiceTest, RefusesCallbacksWithoutAPendingRequestOrWithEmptyValues) {
    struct Case {
        const char* name;
        bool requestLink;
        std::chrono::seconds later;
        std::string url;
        Result expected;
    };
    const std::vector<Case> cases = {
        {"no request made", false, 0s, "x://auth/callback?session_token=t&user_id=u", Result::noPendingRequest},
        {"link expired", true, 10min + 1s, "x://auth/callback?session_token=t&user_id=u", Result::noPendingRequest},
        {"clock before the request", true, -1s, "x://auth/callback?session_token=t&user_id=u", Result::noPendingRequest},
        {"empty token", true, 0s, "x://auth/callback?session_token=&user_id=u", Result::emptyValues},
        {"empty user id", true, 0s, "x://auth/callback?session_token=t&user_id=", Result::emptyValues},
        {"no user id", true, 0s, "x://auth/callback?session_token=t", Result::notACallback},
        {"another path", true, 0s, "x://auth/callbacks?session_token=t&user_id=u", Result::notACallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults.remove(AuthService::kLinkRequestedDefault);
        keychain.replace(kService, "tandro.sessionToken", "own-token");
        keychain.replace(kService, "tandro.userId", "own-user");
        auto auth = makeService();
        if (c.requestLink) {
            ASSERT_EQ(requestLink(*auth, "ada@example.com"), nullptr);
        }
        const auto before = now;
        now += c.later;
        EXPECT_EQ(auth->openCallback(QUrl(QString::fromStdString(c.url))), c.expected);
        now = before;
        // The user's own session is untouched.
        EXPECT_EQ(keychain.read(kService, "tandro.sessionToken"), "own-token");
        EXPECT_EQ(keychain.read(kService, "tandro.userId"), "own-user");
        EXPECT_EQ(auth->userId(), "own-user");
    }
    // Exactly at ten minutes the link still works.
    auto auth = makeService();
    ASSERT_EQ(requestLink(*auth, "ada@example.com"), nullptr);
    now += 10min;
    EXPECT_EQ(auth->signIn("new-token", "new-user", std::nullopt), Result::signedIn);
}

TEST_F(AuthServiceTest, SignedInIsPublishedOnlyWhenTheKeychainStoredTheSession) {
    keychain.replace(kService, "tandro.sessionToken", "old-token");
    keychain.replace(kService, "tandro.userId", "old-user");
    auto auth = makeService();
    ASSERT_EQ(requestLink(*auth, "ada@example.com"), nullptr);
    int changes = 0;
    QObject::connect(auth.get(), &AuthService::isLoggedInChanged, [&] { ++changes; });

    // The user id cannot be stored: the token goes back to the old one.
    keychain.setFailWritesFor("tandro.userId");
    EXPECT_EQ(auth->signIn("new-token", "new-user", std::string("ada@example.com")), Result::notStored);
    EXPECT_EQ(keychain.read(kService, "tandro.sessionToken"), "old-token");
    EXPECT_EQ(keychain.read(kService, "tandro.userId"), "old-user");
    EXPECT_EQ(auth->userId(), "old-user");
    EXPECT_EQ(auth->userEmail(), std::nullopt);
    EXPECT_EQ(changes, 0);

    // Nothing can be stored.
    keychain.setFailWritesFor("");
    keychain.setFailWrites(true);
    EXPECT_EQ(auth->signIn("new-token", "new-user", std::nullopt), Result::notStored);
    EXPECT_EQ(keychain.read(kService, "tandro.sessionToken"), "old-token");
    EXPECT_EQ(changes, 0);

    // Without an earlier token, a failed user id leaves no token behind.
    keychain.setFailWrites(false);
    keychain.remove(kService, "tandro.sessionToken");
    keychain.remove(kService, "tandro.userId");
    keychain.setFailWritesFor("tandro.userId");
    EXPECT_EQ(auth->signIn("new-token", "new-user", std::nullopt), Result::notStored);
    EXPECT_EQ(keychain.read(kService, "tandro.sessionToken"), std::nullopt);
    EXPECT_FALSE(makeService()->isLoggedIn());

    // The request stays pending through failures, so the link can still be used.
    keychain.setFailWritesFor("");
    EXPECT_EQ(auth->signIn("new-token", "new-user", std::nullopt), Result::signedIn);
    EXPECT_EQ(changes, 1);
}

TEST_F(AuthServiceTest, LogoutEndsTheSessionAtOnceAndAsksTheBackendWithTheCapturedToken) {
    defaults.setString("tandro.userEmail", "ada@example.com");
    keychain.replace(kService, "tandro.sessionToken", "secret-token");
    keychain.replace(kService, "tandro.userId", "u1");
    keychain.replace(kService, "tandro.deviceId", "DEVICE");
    auto auth = makeService();
    ASSERT_TRUE(auth->isLoggedIn());
    server.holdReplies();

    auth->logout();
    // Signed out before the backend has answered.
    EXPECT_FALSE(auth->isLoggedIn());
    EXPECT_EQ(auth->userId(), std::nullopt);
    EXPECT_EQ(auth->userEmail(), std::nullopt);
    EXPECT_FALSE(defaults.contains("tandro.userEmail"));
    EXPECT_EQ(keychain.read(kService, "tandro.sessionToken"), std::nullopt);
    EXPECT_EQ(keychain.read(kService, "tandro.userId"), std::nullopt);
    EXPECT_EQ(keychain.read(kService, "tandro.deviceId"), "DEVICE");

    ASSERT_TRUE(server.waitForRequests(1));
    server.releaseReplies();
    const auto requests = server.requestsTo("/api/auth/logout-all");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].exactHeader("Authorization"), "Bearer secret-token");
    EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
    EXPECT_EQ(requests[0].body, "");

    // Without a token nothing is sent, and the state is still reset.
    const std::size_t handedBefore = http.requests().size();
    defaults.setString("tandro.userEmail", "ada@example.com");
    keychain.replace(kService, "tandro.userId", "u1");
    auto signedOut = makeService();
    signedOut->logout();
    EXPECT_EQ(signedOut->userId(), std::nullopt);
    EXPECT_EQ(signedOut->userEmail(), std::nullopt);
    EXPECT_FALSE(defaults.contains("tandro.userEmail"));
    EXPECT_EQ(http.requests().size(), handedBefore) << "nothing sent without a token";
}

TEST_F(AuthServiceTest, AnEmaillessSignInKeepsTheAddressOnlyWithinOneSession) {
    auto auth = makeService();
    ASSERT_EQ(requestLink(*auth, "ada@example.com"), nullptr);
    ASSERT_EQ(auth->signIn("t1", "u1", std::string("ada@example.com")), Result::signedIn);
    ASSERT_EQ(requestLink(*auth, "ada@example.com"), nullptr);
    ASSERT_EQ(auth->signIn("t2", "u1", std::nullopt), Result::signedIn);
    EXPECT_EQ(auth->userEmail(), "ada@example.com");

    auth->logout();
    ASSERT_EQ(requestLink(*auth, "ada@example.com"), nullptr);
    ASSERT_EQ(auth->signIn("t3", "u1", std::nullopt), Result::signedIn);
    EXPECT_EQ(auth->userEmail(), std::nullopt);
    EXPECT_FALSE(defaults.contains("tandro.userEmail"));
}

TEST(SignInCallbackTest, ReadsTokenUserIdAndEmailFromTheCallbackAddressOnly) {
    struct Case {
        const char* url;
        bool matches;
        std::optional<std::tuple<std::string, std::string, std::optional<std::string>>> parsed;
    };
    using T = std::tuple<std::string, std::string, std::optional<std::string>>;
    const std::vector<Case> cases = {
        {"tandro://auth/callback?session_token=a&user_id=b", true, T{"a", "b", std::nullopt}},
        {"https://auth/callback?user_id=b&session_token=a&email=x%40y.z", true, T{"a", "b", "x@y.z"}},
        {"tandro://auth/callback?session_token=a%20b&user_id=c+d", true, T{"a b", "c+d", std::nullopt}},
        {"tandro://auth/callback?session_token=&user_id=", true, T{"", "", std::nullopt}},
        {"tandro://auth/callback?session_token&user_id=b", true, std::nullopt},
        {"tandro://auth/callback?session_token=a", true, std::nullopt},
        {"tandro://auth/callback", true, std::nullopt},
        {"tandro://auth/callback?session_token=a&session_token=z&user_id=b", true, std::nullopt},
        {"tandro://auth/callback?session_token=a&user_id=b&email=1&email=2", true, std::nullopt},
        {"tandro://auth/callback?session_token=a&user_id=b&utm_source=x&utm_source=y", true, T{"a", "b", std::nullopt}},
        // Host names do not depend on case in addresses.
        {"tandro://Auth/callback?session_token=a&user_id=b", true, T{"a", "b", std::nullopt}},
        {"tandro://auth/Callback?session_token=a&user_id=b", false, std::nullopt},
        {"tandro://auth/callback/more?session_token=a&user_id=b", false, std::nullopt},
        {"tandro://login/callback?session_token=a&user_id=b", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(SignInCallback::matches(url), c.matches);
        const auto parsed = SignInCallback::parse(url);
        ASSERT_EQ(parsed.has_value(), c.parsed.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->token, std::get<0>(*c.parsed));
        EXPECT_EQ(parsed->userId, std::get<1>(*c.parsed));
        EXPECT_EQ(parsed->email, std::get<2>(*c.parsed));
    }
}

}  // namespace
}  // namespace tandro
