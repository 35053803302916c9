/*
 * Drives a FeedbackView against a local HTTP server and checks the request it sends, the state it
 * shows afterwards and how it renders. Each test scripts replies where it needs them, builds a
 * view with makeView(), enters a message and calls send(), which runs the event loop until the
 * view reports the end of the submission. The view works on the fixture's manager, defaults and
 * HTTP client through plain pointers and reports page views and clicks into the fixture's vectors,
 * so a view must not outlive its test body. Requests, clicks and defaults pile up over a test, and
 * loops clear what they count.
 */
#include "account/feedback_view.h"

#include "core/design/painted_button.h"
#include "core/design/design_text.h"
#include "tests/core/design/render_support.h"
#include "tests/support/http_test_server.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tandro {
namespace {

using nlohmann::json;
using test::HttpTestServer;
using test::ScriptedReply;
using Type = FeedbackView::FeedbackType;

// Saves the picture for a person to look at; nothing is compared with it. The login view tests
// write to the same folder, so names need a prefix of their own, here "feedback-".
void saveAccountRender(const QImage& image, const QString& name) {
    test::saveRenderIn(QStringLiteral("account-renders"), image, name);
}

// Views are locals of the test bodies, so they are gone before these members are destroyed. That
// order matters because the environment holds pointers to the members and its callbacks capture
// the fixture.
class FeedbackViewTest : public ::testing::Test {
protected:
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    FeedbackManager manager;
    HttpTestServer server;
    HttpClient http;
    std::vector<std::string> pageViews;
    std::vector<std::pair<std::string, std::string>> clicks;
    // The number handed out as the random draw for the reference. The shown id adds 1000 to it:
    // 4321 becomes TNQ-FB-5321, which two tests expect.
    int drawn = 4321;

    // A widget needs the application object first, and fixture members are built before SetUp()
    // runs, so a view has to be made in the test body and cannot be a member.
    void SetUp() override { test::qtApp(); }

    // An empty `backend` means the fixture's server. Tests pass another address to reach a closed
    // port or a server with an unverifiable certificate.
    std::unique_ptr<FeedbackView> makeView(std::string backend = {}) {
        FeedbackView::Environment environment;
        environment.manager = &manager;
        environment.defaults = &defaults;
        environment.http = &http;
        environment.backendBase = backend.empty() ? server.url() : backend;
        environment.trackPageView = [this](const std::string& name) { pageViews.push_back(name); };
        environment.trackClick = [this](const std::string& page, const std::string& element) {
            clicks.emplace_back(page, element);
        };
        environment.drawReference = [this] { return drawn; };
        return std::make_unique<FeedbackView>(std::move(environment));
    }

    // Presses Send and waits for the submission to end.
    void send(FeedbackView& view) {
        bool finished = false;
        // The connection ends with this call: a later send must not write to
        // this call's `finished`.
        QObject scope;
        QObject::connect(&view, &FeedbackView::submissionFinished, &scope, [&] { finished = true; });
        QTest::mouseClick(view.findChild<PaintedButton*>("feedback-send"), Qt::LeftButton);
        // A fatal assertion in a helper leaves only the helper: if the submission never ends, the
        // test body carries on and its later checks fail too.
        ASSERT_TRUE(test::processEventsUntil([&] { return finished; }));
    }
};

TEST_F(FeedbackViewTest, SubmissionBodyCarriesTheKindPrefixAndTheMessageAsTyped) {
    defaults.setString("analyticsUserId", "analytics-7");
    const std::vector<std::pair<Type, std::string>> cases = {
        {Type::idea, "[Idea] "}, {Type::bug, "[Bug] "}, {Type::loveNote, "[Love note] "}, {Type::other, "[Other] "}};
    for (const auto& [type, prefix] : cases) {
        SCOPED_TRACE(prefix);
        server.clearRequests();
        auto view = makeView();
        // The kind buttons are found by the raw value, spaces included, as in "feedback-kind-Love
        // note".
        QTest::mouseClick(view->findChild<PaintedButton*>("feedback-kind-" + FeedbackView::rawValue(type)),
                          Qt::LeftButton);
        view->setMessage("  The export *button* is hidden\n");
        send(*view);
        const auto requests = server.requestsTo("/api/feedback");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
        const json body = json::parse(requests[0].body);
        // Compares the whole object, so an extra field fails as well as a missing one. The typed
        // text is not trimmed: after "[Idea]" come three spaces, one from the prefix and two from
        // the message.
        EXPECT_EQ(body, (json{{"deviceId", "analytics-7"},
                              {"message", prefix + "  The export *button* is hidden\n"},
                              {"appVersion", "1.0.0"}}));
    }
    // Without an analytics id the device is "unknown", and none is made.
    defaults.remove("analyticsUserId");
    // Without this, at(0) below would be the last request of the loop, which still carries
    // "analytics-7".
    server.clearRequests();
    auto view = makeView();
    view->setMessage("hello");
    send(*view);
    EXPECT_EQ(json::parse(server.requestsTo("/api/feedback").at(0).body)["deviceId"], "unknown");
    EXPECT_FALSE(defaults.contains("analyticsUserId"));
}

TEST_F(FeedbackViewTest, OnlyA200AnswerThanksTheUserAndAnyFailureKeepsTheMessage) {
    struct Case {
        const char* name;
        std::optional<int> status;  // none: no server at all
        bool sent;
    };
    int closedPort = 0;
    {
        // Borrows a port number from a server that ends with the block, so connecting to it later
        // should find nobody listening.
        HttpTestServer gone;
        closedPort = gone.port();
    }
    // The 201 case pins success to exactly 200 and not to the whole 2xx range.
    for (const Case c : {Case{"200", 200, true}, Case{"201", 201, false}, Case{"500", 500, false},
                         Case{"unreachable", std::nullopt, false}}) {
        SCOPED_TRACE(c.name);
        // The vector belongs to the fixture, not to the view; uncleared, the second case would see
        // two clicks.
        clicks.clear();
        // Queued only when the request can reach the server: the unreachable case has no status to
        // read, and an unused reply would be left for a later request.
        if (c.status) server.enqueueReply("/api/feedback", ScriptedReply{*c.status, "{}"});
        auto view = makeView(c.status ? std::string() : "http://127.0.0.1:" + std::to_string(closedPort));
        auto* editor = view->findChild<QPlainTextEdit*>("feedback-message");
        // Types into the editor instead of calling setMessage(), so the check of message() below
        // also covers the way from the editor to the view.
        editor->setPlainText("Please keep this text");
        send(*view);
        EXPECT_EQ(view->isSent(), c.sent);
        EXPECT_FALSE(view->isSending());
        EXPECT_EQ(clicks, (std::vector<std::pair<std::string, std::string>>{{"feedback", "btn-send"}}));
        EXPECT_EQ(view->message(), "Please keep this text");
        EXPECT_EQ(editor->toPlainText(), "Please keep this text");
        auto* error = view->findChild<DesignText*>("feedback-error");
        // The view is never shown here, so isVisible() would be false in every case. isVisibleTo()
        // tells whether the label would appear if the view did.
        EXPECT_EQ(error->isVisibleTo(view.get()), !c.sent);
        EXPECT_EQ(view->errorMessage().has_value(), !c.sent);
        if (!c.sent) {
            EXPECT_TRUE(view->canSend()) << "the user can send again";
            if (c.status) {
                EXPECT_TRUE(error->text().contains(QString::number(*c.status)));
            } else {
                EXPECT_EQ(view->errorMessage(), QStringLiteral("Not sent: no connection. Your message is kept."));
            }
        }
    }
    // A certificate that cannot be verified (the clock far ahead, a network that intercepts TLS)
    // is named as such, not as no connection.
    {
        HttpTestServer untrusted(HttpTestServer::Options{.tls = true});
        auto view = makeView(untrusted.url());
        view->setMessage("Please keep this text");
        send(*view);
        EXPECT_FALSE(view->isSent());
        EXPECT_EQ(view->errorMessage(),
                  QStringLiteral("Not sent: the feedback service's certificate could not be verified; check the "
                                 "computer's date and time and the network. Your message is kept."));
        EXPECT_EQ(view->message(), "Please keep this text");
    }
    // A second try after a failure succeeds and clears the error.
    server.enqueueReply("/api/feedback", ScriptedReply{503, ""});
    // One view makes both tries. Only the 503 is scripted; the second send gets the server's
    // unscripted answer, which has to count as a success.
    auto view = makeView();
    view->setMessage("again");
    send(*view);
    ASSERT_FALSE(view->isSent());
    send(*view);
    EXPECT_TRUE(view->isSent());
    EXPECT_FALSE(view->errorMessage().has_value());
}

TEST_F(FeedbackViewTest, MessageLimitCounterAndSendButtonFollowTheText) {
    auto view = makeView();
    // Starts from whichever text comes first, and the loop then picks the counter by its ending.
    // If none matched, the text check below would fail instead of a null pointer being read.
    auto* counter = view->findChild<DesignText*>();
    for (DesignText* text : view->findChildren<DesignText*>()) {
        if (text->text().endsWith(" / 4000")) counter = text;
    }
    struct Case {
        int length;
        int shown;
        bool red;
    };
    // The cases sit on the borders: 3800 is the last length in the normal colour, 3801 the first
    // in red, and 4500 is cut to 4000.
    for (const Case c : {Case{3800, 3800, false}, Case{3801, 3801, true}, Case{4500, 4000, true}}) {
        SCOPED_TRACE(c.length);
        QString text;
        // Every third character takes two bytes in UTF-8, so a count in bytes would show: 3800
        // characters hold 1267 of them and make 5067 bytes, which is already over the limit.
        for (int i = 0; i < c.length; ++i) text += (i % 3 == 0) ? QStringLiteral("é") : QStringLiteral("x");
        view->setMessage(text);
        EXPECT_EQ(view->message(), text.left(c.shown));
        EXPECT_EQ(counter->text(), QString::number(c.shown) + " / 4000");
        EXPECT_EQ(counter->color().resolve(counter), (c.red ? Palette::red() : Palette::textTertiary()).resolve(counter));
    }
    // Emoji count once each, and a cut never splits one.
    view->setMessage(QString(3999, QLatin1Char('a')) + QStringLiteral("👩‍👩‍👧👍🏽"));
    // The family is one visible character made of 8 UTF-16 units, so the kept text counts 4000
    // while its QString length is 4007. The thumb would be number 4001 and goes as a whole, skin
    // tone included.
    EXPECT_EQ(view->message(), QString(3999, QLatin1Char('a')) + QStringLiteral("👩‍👩‍👧"));

    auto* send = view->findChild<PaintedButton*>("feedback-send");
    // Spaces and tabs alone count as blank, but newlines alone can be sent; trimming that also
    // removes newlines would break the third case.
    const std::vector<std::pair<QString, bool>> cases = {
        {"", false}, {" \t  ", false}, {"\n\n", true}, {"  a  ", true}};
    for (const auto& [text, enabled] : cases) {
        view->setMessage(text);
        EXPECT_EQ(send->isEnabled(), enabled) << text.toStdString();
    }
}

TEST_F(FeedbackViewTest, ReferenceGreetingAndDiagnosticsAreDisplayOnly) {
    // Draws from 0 to 8999 give ids of exactly four digits, 1000 to 9999.
    EXPECT_EQ(FeedbackView::referenceIdFor(0), "TNQ-FB-1000");
    EXPECT_EQ(FeedbackView::referenceIdFor(8999), "TNQ-FB-9999");
    // The greeting is the text before the first space. With a leading space that text is empty, so
    // it falls back to "there" just as a missing name does.
    const std::vector<std::pair<std::optional<std::string>, QString>> names = {
        {std::nullopt, "there"}, {"", "there"}, {" Ada Lovelace", "there"}, {"Ada Lovelace", "Ada"}, {"Ada", "Ada"}};
    for (const auto& [stored, greeting] : names) EXPECT_EQ(FeedbackView::greetingName(stored), greeting);
    for (const QString raw : {"Idea", "Bug", "Love note", "Other"}) {
        EXPECT_EQ(FeedbackView::rawValue(*FeedbackView::typeFromRawValue(raw)), raw);
    }
    EXPECT_EQ(FeedbackView::typeFromRawValue("idea"), std::nullopt);

    auto view = makeView();
    const auto rows = view->diagnosticRows();
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[5].value, "whisper-tiny");
    EXPECT_EQ(rows[6].value, QStringLiteral("\u2014"));
    EXPECT_EQ(rows[7].value, "TNQ-FB-5321");
    defaults.setString("whisperModel", "whisper-medium");
    defaults.setString("analyticsUserEmail", "ada@example.com");
    // The view was built before these values were stored, so the rows have to be read from the
    // defaults at each call and not kept from construction.
    EXPECT_EQ(view->diagnosticRows()[5].value, "whisper-medium");
    EXPECT_EQ(view->diagnosticRows()[6].value, "ada@example.com");

    // Cancel closes the sheet; the page view is reported when it comes on screen.
    manager.setShowing(true);
    // Lets show() run the usual show handling without a window appearing on the desktop. The page
    // view hangs on that handling, not on construction.
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    EXPECT_EQ(pageViews, std::vector<std::string>{"feedback"});
    view->findChild<QPushButton*>("feedback-cancel")->click();
    EXPECT_FALSE(manager.isShowing());
}

TEST_F(FeedbackViewTest, FormErrorAndThanksRenderOffscreen) {
    test::LightAppearanceGuard guard;
    defaults.setString("analyticsUserName", "Ada Lovelace");
    // Only the first send is scripted to fail; the second one, from the same view, gets the
    // unscripted answer and leads to the thanks page.
    server.enqueueReply("/api/feedback", ScriptedReply{500, ""});
    auto view = makeView();
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->show();
    QTest::mouseClick(view->findChild<PaintedButton*>("feedback-kind-Bug"), Qt::LeftButton);
    view->setMessage("The summary tab stays empty after a long meeting.");
    QCoreApplication::sendPostedEvents();  // the layout follows the new counter text
    view->adjustSize();
    const QImage form = view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    saveAccountRender(form, "feedback-form");
    // The image is measured in device pixels, so 720 + 2 * 40 = 800 holds at a device pixel ratio
    // of 1.
    EXPECT_EQ(form.width(), 720 + 2 * 40);

    send(*view);
    // The error text and later the thanks page change the size the view wants, so it is fitted
    // again before each picture.
    view->adjustSize();
    const QImage failed = view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    saveAccountRender(failed, "feedback-form-error");
    // The message is far below 3801 characters, so the counter is not red and adds nothing to this
    // count.
    EXPECT_GT(test::countNear(failed, failed.rect(), Palette::red().resolve(view.get()), 30), 50);

    send(*view);
    ASSERT_TRUE(view->isSent());
    view->adjustSize();
    const QImage thanks = view->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    saveAccountRender(thanks, "feedback-thanks");
    EXPECT_EQ(thanks.width(), 520 + 2 * 40);
    EXPECT_EQ(view->findChild<DesignText*>("feedback-thanks-title")->text(), "Thanks, Ada.");
    EXPECT_EQ(view->findChild<DesignText*>("feedback-reference")->text(), "TNQ-FB-5321");
}

}  // namespace
}  // namespace tandro
