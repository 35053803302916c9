/*
 * Checks sign-in by mailed link from the request, through the callback address, to the stored
 * session and its restoration by a new service. The fixture owns the keychain, user defaults, HTTP
 * client, local server and clock, and lends them to the services it builds, so two services made
 * in one test share their stored state like two launches of the program. A typical test requests a
 * link, takes the state value out of the body the server received, moves the clock, then hands a
 * callback back to the service. The order matters: without a link request made first, a callback
 * is refused. The address parser is tested by itself at the end.
 */
#include "account/auth_error.h"
#include "account/auth_service.h"
#include "account/sign_in_callback.h"

#include "platform/keychain/memory_keychain.h"
#include "tests/support/recording_http_client.h"
#include "tests/support/http_test_server.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <regex>

namespace tandro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::HttpTestServer;
using test::ScriptedReply;
using Result = AuthService::SignInResult;

// The tests both plant entries under this service name and read back what the service stored, so
// it has to equal the name AuthService uses.
constexpr const char* kService = "com.tandro.app";

class AuthServiceTest : public ::testing::Test {
protected:
    // Stands before the defaults because members are initialised in declaration order and the
    // defaults file's path is built from this folder.
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    MemoryKeychain keychain;
    HttpTestServer server;
    test::RecordingHttpClient http;  // also shows what was handed to the client, at once
    // A fixed moment, 20000 days after the clock's epoch. Time stands still unless a test moves
    // it, so expiry limits can be hit to the second without waiting.
    AuthService::Clock::time_point now = AuthService::Clock::time_point(std::chrono::hours(24 * 20000));

    // The tests wait by processing events, and one of them dereferences
    // QCoreApplication::instance(), which is null as long as no application object exists.
    void SetUp() override { test::qtApp(); }

    // Builds a service on the fixture's own objects; an empty backend means the local server. The
    // service receives pointers to fixture members, so it must not outlive the fixture. Calling
    // this twice in one test plays a restart, since the second service finds what the first one
    // stored.
    std::unique_ptr<AuthService> makeService(std::string backend = {}) {
        AuthService::Dependencies dependencies;
        dependencies.keychain = &keychain;
        dependencies.defaults = &defaults;
        dependencies.http = &http;
        dependencies.backendURL = backend.empty() ? server.url() : backend;
        // Captures the fixture rather than a copy of the time, so moving the clock also affects
        // services that were built earlier.
        dependencies.now = [this] { return now; };
        dependencies.deviceModel = [] { return std::string("Test Machine 3000"); };
        dependencies.osVersion = [] { return std::string("Debian GNU/Linux 12 (bookworm)"); };
        return std::make_unique<AuthService>(std::move(dependencies));
    }

    // Runs a link request to its end; answers the error it ended with.
    std::exception_ptr requestLink(AuthService& auth, const std::string& email) {
        // The callback fills these locals by reference while the event loop below runs. A null
        // outcome means the request succeeded. If the wait gives up, the outcome is null as well,
        // and then only the EXPECT makes the test fail.
        bool finished = false;
        std::exception_ptr outcome;
        auth.requestLink(email, [&](std::exception_ptr error) {
            outcome = error;
            finished = true;
        });
        EXPECT_TRUE(test::processEventsUntil([&] { return finished; }));
        return outcome;
    }

    // The state value the newest link request sent.
    std::string lastState() {
        // Read from the body the server received, because the state is chosen inside the service.
        // The result is empty when no request arrived or the body has no "state" member.
        const auto requests = server.requestsTo("/api/auth/request-link");
        if (requests.empty()) return {};
        return json::parse(requests.back().body).value("state", std::string());
    }

    // Turns an error into text that can be compared. A transport error becomes the bare word
    // "HttpError", so that tests do not depend on its wording. The pointer must not be null, as
    // std::rethrow_exception requires an exception; call this only where a failure is expected.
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

// Each row plants one combination of keychain entries and looks at a service straight after
// construction, which is when the session is restored.
TEST_F(AuthServiceTest, RestoresTheSessionOnlyWhenTokenAndUserIdAreStored) {
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::optional<std::string> userId;
        bool loggedIn;
        // Kept apart from loggedIn because the two can differ: with only a user id stored, the
        // service publishes "u1" and is still signed out.
        std::optional<std::string> publishedUserId;
    };
    // The bytes ff and fe occur nowhere in UTF-8, and c3 alone is a lead byte without its
    // continuation. The expected results show that an unreadable entry counts as a missing one.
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
        // The keychain is shared by all rows, so entries of the row before have to go first. An
        // entry whose optional is empty then stays absent.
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
    // The keychain still holds the last row's entries here, with the unreadable user id, so this
    // service is signed out and knows the address all the same.
    EXPECT_EQ(makeService()->userEmail(), "ada@example.com");
}

// Sends three requests, two alike and one after signing out with another address, then compares
// their bodies to see what changes and what stays.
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
    // The five members are state, email, deviceModel, osVersion and deviceId, all checked below. A
    // member added to the request makes this count fail, so it cannot slip in unnoticed.
    EXPECT_EQ(body.size(), 5u);
    // A new random state on every request: 64 hex digits, never repeated.
    const std::string state = body["state"];
    EXPECT_TRUE(std::regex_match(state, std::regex("[0-9a-f]{64}"))) << state;
    EXPECT_NE(json::parse(requests[1].body)["state"], state);
    EXPECT_EQ(body["email"], "ada@example.com");
    EXPECT_EQ(body["deviceModel"], "Test Machine 3000");
    EXPECT_EQ(body["osVersion"], "Debian GNU/Linux 12 (bookworm)");
    const std::string deviceId = body["deviceId"];
    // The textual form of a UUID, in groups of 8, 4, 4, 4 and 12 digits, with capital letters
    // only.
    EXPECT_TRUE(std::regex_match(deviceId, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << deviceId;
    // The identity sent is also the one stored, which is what lets later requests repeat it.
    EXPECT_EQ(keychain.read(kService, "tandro.deviceId"), deviceId);
    // Same identity on every request, also after signing out; the address is sent as given.
    EXPECT_EQ(json::parse(requests[1].body)["deviceId"], deviceId);
    EXPECT_EQ(json::parse(requests[2].body)["deviceId"], deviceId);
    EXPECT_EQ(json::parse(requests[2].body)["email"], "Other@Example.com");
    EXPECT_EQ(first.body.find('\n'), std::string::npos) << "compact JSON";
}

// Both requests to the backend end within a minute in all, however steadily an answer trickles in.
TEST_F(AuthServiceTest, LinkAndLogoutRequestsEndWithinAMinuteInAll) {
    // The session has to be stored before the service is made, because it is restored during
    // construction. The logout below is then that of a signed-in user.
    keychain.replace(kService, "tandro.sessionToken", "tok");
    keychain.replace(kService, "tandro.userId", "u1");
    auto auth = makeService();
    ASSERT_EQ(requestLink(*auth, "ada@example.com"), nullptr);
    auth->logout();
    // Taken from the client and not from the server, since nothing here waits for the logout
    // request to arrive; the client notes a request as soon as it is handed over.
    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const HttpRequest& request : requests) {
        SCOPED_TRACE(request.url);
        EXPECT_EQ(request.deadline, 60s);
    }
}

// The table feeds made-up responses straight to the check, without network. The last part sends
// one refusal through the server to see that the message survives the whole way.
TEST_F(AuthServiceTest, OnlyStatus200AcceptsTheLinkRequestAndErrorBodiesGiveTheMessage) {
    struct Case {
        int status;
        std::string body;
        std::string expected;  // empty: accepted
    };
    // A text is used only when the body is a JSON object whose "error" member is a string; members
    // beside it do no harm. Anything else, such as an array, a nested object or HTML, gives
    // "Unknown error". With status 200 the body makes no difference, even if it has an "error"
    // member.
    const std::vector<Case> cases = {
        {200, "", ""},
        {200, R"({"error":"ignored"})", ""},
        {201, "", "Unknown error"},
        {204, "", "Unknown error"},
        {400, R"({"error":"That address cannot receive mail."})", "That address cannot receive mail."},
        {429, R"({"error":"Too many requests","detail":"wait"})", "Too many requests"},
        {400, R"({"error":"Bad","code":3})", "Bad"},
        {400, R"({"error":{"text":"nested"}})", "Unknown error"},
        {400, R"({})", "Unknown error"},
        {400, R"({"message":"no error member"})", "Unknown error"},
        {500, "<html>oops</html>", "Unknown error"},
        {400, R"(["error"])", "Unknown error"},
        // Nested past the limit of JSON read from the network: not read at all.
        {400, R"({"error":"Bad","detail":)" + std::string(100, '[') + std::string(100, ']') + "}", "Unknown error"},
        {400, R"({"error":""})", ""},  // an empty "error" text is still the backend's text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        HttpResponse response;
        response.status = c.status;
        response.body = c.body;
        // The status has to be looked at too: the last row also expects an empty text, but with
        // status 400, so it must throw an AuthError whose message is empty.
        if (c.expected.empty() && c.status == 200) {
            EXPECT_NO_THROW(AuthService::checkLinkResponse(response));
            continue;
        }
        try {
            AuthService::checkLinkResponse(response);
            // Reached only if the check did not throw. An exception of another type is not caught
            // here and fails the test as well.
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
    // The inner block starts a server just to learn a port number and shuts it down again, so that
    // nobody listens on that port when the request is made.
    int closedPort = 0;
    {
        HttpTestServer gone;
        closedPort = gone.port();
    }
    auto auth = makeService("http://127.0.0.1:" + std::to_string(closedPort));
    // The transport's own error reaches the caller unchanged, not wrapped in an AuthError, so a
    // caller can tell an unreachable backend from a refusal.
    EXPECT_EQ(messageOf(requestLink(*auth, "ada@example.com")), "HttpError");
    EXPECT_FALSE(auth->hasPendingLinkRequest());
}

TEST_F(AuthServiceTest, SignInThroughTheCallbackAddressEndToEnd) {
    auto auth = makeService();
    // Collects every value the signal carries. Comparing with a single true later shows that
    // signing in announces the change once, with no passing false before it.
    std::vector<bool> published;
    QObject::connect(auth.get(), &AuthService::isLoggedInChanged, [&](bool value) { published.push_back(value); });

    ASSERT_EQ(requestLink(*auth, "ada@example.com"), nullptr);
    ASSERT_TRUE(auth->hasPendingLinkRequest());
    now += 9min;  // the user opens the mail a little later

    // The values are percent-encoded: %2B stands for "+" and %40 for "@". The keychain must
    // therefore end up with "tok+1", not with the encoded text.
    const QUrl callback(QString::fromStdString("tandro://auth/callback?session_token=tok%2B1&user_id=user-42&email=ada%40example.com&state=" +
                                               lastState()));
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
    EXPECT_EQ(auth->openCallback(callback), Result::noPendingRequest);
    EXPECT_EQ(keychain.read(kService, "tandro.sessionToken"), "tok+1");
}

// Each row plants a session of the user's own, tries one bad callback and expects both the exact
// reason for the refusal and an unchanged session.
TEST_F(AuthServiceTest, RefusesCallbacksWithoutAPendingRequestTheRightStateOrValues) {
    struct Case {
        const char* name;
        bool requestLink;
        // How far the clock moves between the request and the callback; a negative value puts the
        // callback before the request.
        std::chrono::seconds later;
        std::string query;  // "{state}" stands for the state the request sent
        Result expected;
    };
    // The first row's state is wrong as well, yet the missing request is what gets reported, so
    // that check comes first. The row ending in "{state}0" has one character too many and would
    // pass if only the beginning were compared. A missing user id fails as notACallback, whereas
    // one that is present but empty gives emptyValues.
    const std::vector<Case> cases = {
        {"no request made", false, 0s, "session_token=t&user_id=u&state=x", Result::noPendingRequest},
        {"link expired", true, 10min + 1s, "session_token=t&user_id=u&state={state}", Result::noPendingRequest},
        {"clock before the request", true, -1s, "session_token=t&user_id=u&state={state}", Result::noPendingRequest},
        {"no state", true, 0s, "session_token=t&user_id=u", Result::wrongState},
        {"empty state", true, 0s, "session_token=t&user_id=u&state=", Result::wrongState},
        {"another state", true, 0s, "session_token=t&user_id=u&state=0123456789abcdef", Result::wrongState},
        {"state of a request with a longer tail", true, 0s, "session_token=t&user_id=u&state={state}0",
         Result::wrongState},
        {"empty token", true, 0s, "session_token=&user_id=u&state={state}", Result::emptyValues},
        {"empty user id", true, 0s, "session_token=t&user_id=&state={state}", Result::emptyValues},
        {"no user id", true, 0s, "session_token=t&state={state}", Result::notACallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pending request is kept in the user defaults and would outlive the service that made
        // it. Without this, a row would start with the request of the row before.
        defaults.remove(AuthService::kLinkRequestedDefault);
        defaults.remove(AuthService::kLinkStateDefault);
        keychain.replace(kService, "tandro.sessionToken", "own-token");
        keychain.replace(kService, "tandro.userId", "own-user");
        auto auth = makeService();
        if (c.requestLink) {
            ASSERT_EQ(requestLink(*auth, "ada@example.com"), nullptr);
        }
        std::string query = c.query;
        // 7 is the length of "{state}". The real state is known only now, after the request above
        // has been sent.
        if (const auto at = query.find("{state}"); at != std::string::npos) query.replace(at, 7, lastState());
        // The clock belongs to the fixture, so it is put back after the callback; otherwise the
        // 601 seconds of the expired row would carry over into the rows that follow.
        const auto before = now;
        now += c.later;
        EXPECT_EQ(auth->openCallback(QUrl(QString::fromStdString("tandro://auth/callback?" + query))), c.expected);
        now = before;
        // The user's own session is untouched.
        EXPECT_EQ(keychain.read(kService, "tandro.sessionToken"), "own-token");
        EXPECT_EQ(keychain.read(kService, "tandro.userId"), "own-user");
        EXPECT_EQ(auth->userId(), "own-user");
    }
    // Exactly at ten minutes the link still works, with its state; only the
    // newest request's state counts.
    auto auth = makeService();
    ASSERT_EQ(requestLink(*auth, "ada@example.com"), nullptr);
    const std::string older = lastState();
    ASSERT_EQ(requestLink(*auth, "ada@example.com"), nullptr);
    now += 10min;
    // The refused attempt must leave the newest request pending, because the next line still signs
    // in with it. At exactly 600 seconds the limit is inclusive; the table above refuses 601.
    EXPECT_EQ(auth->signIn({"new-token", "new-user", std::nullopt, older}), Result::wrongState);
    EXPECT_EQ(auth->signIn({"new-token", "new-user", std::nullopt, lastState()}), Result::signedIn);
}

// "Send sign-in link" never touches the keychain on the main thread: a locked
// keyring's prompt would freeze the window.
TEST_F(AuthServiceTest, LinkRequestReadsTheKeychainOffTheMainThread) {
    // Counts reads and writes, and how many of them ran on the main thread, then passes them on to
    // the real in-memory keychain. Removals are not counted.
    struct ThreadNotingKeychain : MemoryKeychain {
        // Atomic because the calls may come from another thread than the one that resets and reads
        // the counters.
        std::atomic<int> onMain{0};
        std::atomic<int> calls{0};
        void note() {
            ++calls;
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++onMain;
        }
        std::optional<std::string> read(const std::string& s, const std::string& a) override {
            note();
            return MemoryKeychain::read(s, a);
        }
        bool replace(const std::string& s, const std::string& a, const std::string& v) override {
            note();
            return MemoryKeychain::replace(s, a, v);
        }
    } noting;
    // Wired by hand, since makeService would pass the fixture's plain keychain. The service is
    // declared after the noting keychain and so is destroyed before it.
    AuthService::Dependencies dependencies;
    dependencies.keychain = &noting;
    dependencies.defaults = &defaults;
    dependencies.http = &http;
    dependencies.backendURL = server.url();
    dependencies.now = [this] { return now; };
    dependencies.deviceModel = [] { return std::string("m"); };
    dependencies.osVersion = [] { return std::string("o"); };
    AuthService auth(std::move(dependencies));
    // Construction restores the session and reads the keychain on this very thread. Resetting here
    // leaves only the calls of the link request to be judged.
    noting.onMain = 0;
    noting.calls = 0;
    ASSERT_EQ(requestLink(auth, "ada@example.com"), nullptr);
    // Without this check, the zero expected below would also hold if the keychain were not asked
    // at all.
    EXPECT_GE(noting.calls.load(), 1);  // the device identity was read (and made)
    EXPECT_EQ(noting.onMain.load(), 0);
}

// Compares two answers for each address: whether it is meant for the application, and what can be
// read from it. An address can match and still give nothing, when a needed value is missing.
TEST(SignInCallbackTest, ReadsTheCallbackAddressOfTheApplicationsSchemeOnly) {
    struct Case {
        const char* url;
        bool matches;
        std::optional<SignInCallback> parsed;
    };
    // "session_token" without an equals sign counts as missing, while "session_token=" gives an
    // empty text. %20 becomes a space, but "+" stays a plus sign. Scheme and host ignore case; the
    // path does not, so "/Callback" is refused. The e-mail and the state are optional.
    const std::vector<Case> cases = {
        {"tandro://auth/callback?session_token=a&user_id=b", true, SignInCallback{"a", "b", std::nullopt, std::nullopt}},
        {"tandro://auth/callback?user_id=b&session_token=a&email=x%40y.z&state=s", true,
         SignInCallback{"a", "b", "x@y.z", "s"}},
        {"tandro://auth/callback?session_token=a%20b&user_id=c+d", true, SignInCallback{"a b", "c+d", std::nullopt, std::nullopt}},
        {"tandro://auth/callback?session_token=&user_id=&state=", true, SignInCallback{"", "", std::nullopt, ""}},
        {"tandro://auth/callback?session_token&user_id=b", true, std::nullopt},
        {"tandro://auth/callback?session_token=a", true, std::nullopt},
        {"tandro://auth/callback", true, std::nullopt},
        // Repeated names: the first value counts, for every name.
        {"tandro://auth/callback?session_token=a&session_token=z&user_id=b&state=s&state=t", true,
         SignInCallback{"a", "b", std::nullopt, "s"}},
        {"tandro://auth/callback?session_token=a&user_id=b&email=1&email=2", true, SignInCallback{"a", "b", "1", std::nullopt}},
        // Host names and schemes do not depend on case in addresses.
        {"tandro://Auth/callback?session_token=a&user_id=b", true, SignInCallback{"a", "b", std::nullopt, std::nullopt}},
        {"TANDRO://auth/callback?session_token=a&user_id=b", true, SignInCallback{"a", "b", std::nullopt, std::nullopt}},
        // Another scheme is not the application's callback.
        {"https://auth/callback?session_token=a&user_id=b", false, std::nullopt},
        {"tandro-evil://auth/callback?session_token=a&user_id=b", false, std::nullopt},
        {"tandro://auth/Callback?session_token=a&user_id=b", false, std::nullopt},
        {"tandro://auth/callback/more?session_token=a&user_id=b", false, std::nullopt},
        {"tandro://login/callback?session_token=a&user_id=b", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(SignInCallback::matches(url), c.matches);
        EXPECT_EQ(SignInCallback::parse(url), c.parsed);
    }
}

}  // namespace
}  // namespace tandro
