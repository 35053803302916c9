/*
 * Runs a LoginView with a real AuthService against a local HTTP server and follows its phases from
 * the form through sending to the sent page, or back to the form with an error. Tests type into
 * the address field, start a send and wait for the phase that the answer should bring. The service
 * keeps its state in an in-memory keychain and a temporary defaults file. The view holds a plain
 * pointer to the current service, so a test that switches the backend must first let go of views
 * made on the old one.
 */
#include "account/login_view.h"

#include "core/design/painted_button.h"
#include "core/design/design_text.h"
#include "platform/keychain/memory_keychain.h"
#include "tests/core/design/render_support.h"
#include "tests/support/http_test_server.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tandro {
namespace {

using nlohmann::json;
using test::HttpTestServer;
using test::ScriptedReply;
using Phase = LoginView::Phase;

// Shares its folder with the feedback view's pictures, so the "login-" prefix keeps the names
// apart.
void saveAccountRender(const QImage& image, const QString& name) {
    test::saveRenderIn(QStringLiteral("account-renders"), image, name);
}

// The order of the members matters: `auth` is declared last and so destroyed first, while the
// keychain, defaults and HTTP client it points to still exist.
class LoginViewTest : public ::testing::Test {
protected:
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    MemoryKeychain keychain;
    HttpTestServer server;
    HttpClient http;
    std::unique_ptr<AuthService> auth;

    void SetUp() override {
        test::qtApp();
        useBackend(server.url());
    }

    // Replaces the service and destroys the previous one, which leaves any view built on that one
    // with a dangling pointer. The keychain and defaults stay the same, so what they hold carries
    // over to the new service.
    void useBackend(const std::string& url) {
        AuthService::Dependencies dependencies;
        dependencies.keychain = &keychain;
        dependencies.defaults = &defaults;
        dependencies.http = &http;
        dependencies.backendURL = url;
        // Fixed texts keep the service's input independent of the machine that runs the tests.
        dependencies.deviceModel = [] { return std::string("Model"); };
        dependencies.osVersion = [] { return std::string("OS"); };
        auth = std::make_unique<AuthService>(std::move(dependencies));
    }

    // The default action does nothing but is not an empty function. The difference counts: an
    // empty one gives a view without a close button.
    std::unique_ptr<LoginView> makeView(std::function<void()> onDismiss = [] {}) {
        auto view = std::make_unique<LoginView>(std::move(onDismiss), auth.get());
        view->resize(420, 480);
        view->setAttribute(Qt::WA_DontShowOnScreen);
        // The tests ask for the keyboard focus, which a widget that was never shown does not get.
        view->show();
        return view;
    }

    static QLineEdit* field(LoginView& view) { return view.findChild<QLineEdit*>("login-email"); }

    // Returns at once if the view is already in `phase`. Waiting for entry after sendLink()
    // therefore relies on the view having left entry before sendLink() returns; otherwise the
    // checks would run before any answer.
    void waitForPhase(LoginView& view, Phase phase) {
        ASSERT_TRUE(test::processEventsUntil([&] { return view.phase() == phase; }));
    }
};

// Validity is judged on the raw text, so a space or a no-break space at either end makes an
// address invalid, although normalizedEmail() would trim plain spaces. The domain needs a dot with
// text on both sides: "ada@example", "ada@example." and "ada@.com" all fail.
TEST(LoginViewRulesTest, AddressesAreCheckedAsTypedAndSentLowerCasedAndTrimmed) {
    const std::vector<std::pair<QString, bool>> cases = {
        {"ada@example.com", true},     {"ada@mail.example.co.uk", true}, {"Ada.Lovelace@Example.COM", true},
        {"@example.com", false},       {"ada@example", false},           {"ada@@example.com", false},
        {"ada@ex@ample.com", false},   {"ada lovelace@example.com", false}, {" ada@example.com", false},
        {"ada@example.com ", false},   {"", false},                      {"ada@example.", false},
        {"ada@.com", false},           {"ada@example.com\u00a0", false},
    };
    for (const auto& [email, valid] : cases) EXPECT_EQ(LoginView::isValidEmail(email), valid) << email.toStdString();
    EXPECT_EQ(LoginView::normalizedEmail("Ada@Example.COM"), "ada@example.com");
    EXPECT_EQ(LoginView::normalizedEmail("\tada@example.com  "), "ada@example.com");
}

TEST_F(LoginViewTest, SendsOneLowerCasedRequestAndShowsTheAddressAsTyped) {
    auto view = makeView();
    EXPECT_TRUE(view->emailFocused());
    auto* send = view->findChild<PaintedButton*>("login-send");
    EXPECT_FALSE(send->isEnabled());

    QTest::keyClicks(field(*view), "Ada@Example.com");
    EXPECT_TRUE(send->isEnabled());
    // Holding the answer keeps the view in the sending phase for both Return presses and the
    // checks after them, however fast the server is.
    server.holdReplies();
    QTest::keyClick(field(*view), Qt::Key_Return);
    QTest::keyClick(field(*view), Qt::Key_Return);  // a second Return while sending
    EXPECT_EQ(view->phase(), Phase::sending);
    EXPECT_FALSE(send->isEnabled());
    // Makes sure the request has arrived before the replies are let go.
    ASSERT_TRUE(server.waitForRequests(1));
    server.releaseReplies();
    waitForPhase(*view, Phase::sent);

    const auto requests = server.requestsTo("/api/auth/request-link");
    // Exactly one, so the second Return started nothing. The request carries the address in lower
    // case, while the page below repeats it as typed.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(json::parse(requests[0].body)["email"], "ada@example.com");
    EXPECT_EQ(view->findChild<DesignText*>("login-title")->text(), "Check your email");
    EXPECT_EQ(view->findChild<QLabel*>("login-subtitle")->text(), "We sent a sign-in link to Ada@Example.com");
    EXPECT_TRUE(auth->hasPendingLinkRequest());

    // Resend goes back to the form with the address and the focus; nothing is sent.
    QTest::mouseClick(view->findChild<PaintedButton*>("login-resend"), Qt::LeftButton);
    EXPECT_EQ(view->phase(), Phase::entry);
    EXPECT_EQ(field(*view)->text(), "Ada@Example.com");
    EXPECT_TRUE(view->emailFocused());
    EXPECT_EQ(server.requestsTo("/api/auth/request-link").size(), 1u);
}

TEST_F(LoginViewTest, ARefusedRequestReturnsToTheFormWithTheBackendsMessage) {
    // Only the "error" field is shown to the user; an answer without it, such as one with
    // "detail", gives "Unknown error".
    const std::vector<std::pair<std::string, QString>> cases = {
        {R"({"error":"This address is not allowed."})", "This address is not allowed."},
        {R"({"detail":"nope"})", "Unknown error"},
        // The backend's text also when the answer carries more than it.
        {R"({"error":"Too many requests","retryAfter":60})", "Too many requests"},
    };
    for (const auto& [body, shown] : cases) {
        SCOPED_TRACE(body);
        // Scripts a single refusal. The second send in the same round gets the server's unscripted
        // answer, which has to lead to the sent page.
        server.enqueueReply("/api/auth/request-link", ScriptedReply{400, body});
        auto view = makeView();
        QTest::keyClicks(field(*view), "ada@example.com");
        view->sendLink();
        waitForPhase(*view, Phase::entry);
        auto* error = view->findChild<QLabel*>("login-error");
        EXPECT_EQ(view->errorMessage(), shown);
        EXPECT_EQ(error->text(), shown);
        EXPECT_TRUE(error->isVisibleTo(view.get()));
        EXPECT_EQ(field(*view)->text(), "ada@example.com");
        // The next send clears the message.
        view->sendLink();
        // Checked before the event loop runs again, so sendLink() itself must hide the message;
        // hiding it when the answer comes would be too late.
        EXPECT_FALSE(error->isVisibleTo(view.get()));
        waitForPhase(*view, Phase::sent);
    }
    // Invalid text is never sent.
    server.clearRequests();
    auto view = makeView();
    QTest::keyClicks(field(*view), " ada@example.com");
    view->sendLink();
    // The phase shows that no send was started. The request count alone would prove less, because
    // it is read at once and a request could still be on its way.
    EXPECT_EQ(view->phase(), Phase::entry);
    EXPECT_EQ(server.requestCount(), 0u);
}

// With no answer at all the form says why: a certificate that cannot be verified (the clock far
// ahead, a network that intercepts TLS) in words of its own, not as a lost connection.
TEST_F(LoginViewTest, ARequestWithoutAnswerReturnsToTheFormNamingWhy) {
    HttpTestServer untrusted(HttpTestServer::Options{.tls = true});
    int closedPort = 0;
    {
        // Supplies the number of a port whose server ends with the block, for the case where
        // nobody answers.
        HttpTestServer gone;
        closedPort = gone.port();
    }
    const struct {
        const char* name;
        std::string backend;
        QString shown;  // empty: the connection's own words
    } cases[] = {
        {"certificate not verified", untrusted.url(),
         QStringLiteral("The sign-in service's certificate could not be verified; check the computer's date and time "
                        "and the network.")},
        {"no server", "http://127.0.0.1:" + std::to_string(closedPort), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The view of the previous round is a local of the loop body and already destroyed, so its
        // service can be replaced here.
        useBackend(c.backend);
        auto view = makeView();
        QTest::keyClicks(field(*view), "ada@example.com");
        view->sendLink();
        waitForPhase(*view, Phase::entry);
        // Fatal, because the message is dereferenced below and reading an empty optional is
        // undefined.
        ASSERT_TRUE(view->errorMessage().has_value());
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(view->errorMessage(), c.shown);
        } else {
            // The wording for a lost connection is not fixed here; the test only demands that it
            // does not blame a certificate.
            EXPECT_FALSE(view->errorMessage()->contains(QStringLiteral("certificate"))) << view->errorMessage()->toStdString();
        }
        EXPECT_EQ(field(*view)->text(), "ada@example.com");
    }
    // The connection has to be given up during the TLS handshake, before the request with the
    // user's address is sent.
    EXPECT_EQ(untrusted.requestCount(), 0u);
}

TEST_F(LoginViewTest, CloseButtonOnlyWithADismissActionAndRenders) {
    test::LightAppearanceGuard guard;
    int dismissed = 0;
    auto view = makeView([&] { ++dismissed; });
    QTest::mouseClick(view->findChild<PaintedButton*>("login-close"), Qt::LeftButton);
    EXPECT_EQ(dismissed, 1);
    // Built directly, because makeView() without an argument would pass a non-empty action and so
    // bring the close button back.
    auto bare = std::make_unique<LoginView>(std::function<void()>(), auth.get());
    EXPECT_EQ(bare->findChild<PaintedButton*>("login-close"), nullptr);

    QTest::keyClicks(field(*view), "ada@example.com");
    // Delivers waiting layout and update events, so the picture shows the form after the typing.
    QCoreApplication::sendPostedEvents();
    const QImage entry = view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    saveAccountRender(entry, "login-entry");
    EXPECT_TRUE(test::pixelNear(entry, 2, 2, Palette::surface().resolve(view.get())));
    // The enabled send button is full accent.
    auto* send = view->findChild<PaintedButton*>("login-send");
    // Centred only in height: the point lies 8 pixels from the left edge, to meet the button's
    // fill and not its label.
    const QPoint centre = send->mapTo(view.get(), QPoint(8, send->height() / 2));
    EXPECT_TRUE(test::pixelNear(entry, centre.x(), centre.y(), Palette::accent().resolve(view.get())));

    view->sendLink();
    waitForPhase(*view, Phase::sent);
    QCoreApplication::sendPostedEvents();
    // Only saved for viewing; the sent page's pixels are not checked.
    saveAccountRender(view->grab().toImage(), "login-sent");
}

}  // namespace
}  // namespace tandro
