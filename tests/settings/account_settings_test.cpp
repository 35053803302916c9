#include "settings/account_settings.h"

#include "account/login_view.h"
#include "core/design/design_text.h"
#include "platform/keychain/memory_keychain.h"
#include "tests/core/design/clipped_texts.h"
#include "tests/core/design/render_support.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tandro {
namespace {

constexpr const char* kService = "com.tandro.app";

// An HTTP client that never reaches a network: Sign Out must not need one.
class OfflineHttpClient : public HttpClient {
public:
    int posts = 0;
    HttpResponse send(const HttpRequest&) override { throw HttpError(HttpError::Kind::transport, "offline"); }
    void post(HttpRequest, std::function<void(const Result&)> done) override {
        ++posts;
        if (done) done(HttpError(HttpError::Kind::transport, "offline"));
    }
};

class AccountSettingsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    MemoryKeychain keychain;
    OfflineHttpClient http;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<ShareService> share;

    void SetUp() override { test::qtApp(); }

    std::unique_ptr<AccountSettings> makePane() {
        AuthService::Dependencies authDependencies;
        authDependencies.keychain = &keychain;
        authDependencies.defaults = &defaults;
        authDependencies.http = &http;
        authDependencies.backendURL = "https://backend.invalid";
        authDependencies.osVersion = [] { return std::string("OS"); };
        auth = std::make_unique<AuthService>(std::move(authDependencies));
        ShareService::Dependencies shareDependencies;
        shareDependencies.defaults = &defaults;
        shareDependencies.track = [](const std::string&) {};
        share = std::make_unique<ShareService>(std::move(shareDependencies));

        AccountSettings::Environment environment;
        environment.auth = auth.get();
        environment.share = share.get();
        environment.defaults = &defaults;
        environment.makeLogin = [this](std::function<void()> close) {
            return new LoginView(std::move(close), auth.get());
        };
        environment.makeSharePopover = [](std::function<void()> close) {
            auto* content = new QPushButton("share content");
            QObject::connect(content, &QPushButton::clicked, content, [close] { close(); });
            return content;
        };
        auto pane = std::make_unique<AccountSettings>(std::move(environment));
        pane->resize(560, 560);
        pane->setAttribute(Qt::WA_DontShowOnScreen);
        pane->show();
        return pane;
    }

    void storeSession() {
        keychain.replace(kService, "tandro.sessionToken", "tok");
        keychain.replace(kService, "tandro.userId", "u1");
    }
};

TEST_F(AccountSettingsTest, CardLinesFollowTheSessionAndTheStoredNames) {
    struct Case {
        const char* name;
        bool session;
        std::optional<std::string> sessionEmail;  // "tandro.userEmail"
        std::string userName;
        std::string userEmail;  // "analyticsUserEmail"
        QString first;
        QString second;
        bool signOutShown;
    };
    const std::vector<Case> cases = {
        {"signed in, no name", true, std::nullopt, "", "", "Signed in", "Sign in to sync across devices", true},
        {"signed in with name", true, "ada@example.com", "Ada Lovelace", "", "Ada Lovelace", "ada@example.com", true},
        {"stored address, no session", false, "ada@example.com", "Ada", "", "Not signed in", "ada@example.com", false},
        {"signed out, analytics address", false, std::nullopt, "", "ada@work.example", "Not signed in",
         "ada@work.example", false},
        {"signed out, nothing", false, std::nullopt, "", "", "Not signed in", "Sign in to sync across devices", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keychain.remove(kService, "tandro.sessionToken");
        keychain.remove(kService, "tandro.userId");
        defaults.remove("tandro.userEmail");
        if (c.session) storeSession();
        if (c.sessionEmail) defaults.setString("tandro.userEmail", *c.sessionEmail);
        defaults.setString("analyticsUserName", c.userName);
        defaults.setString("analyticsUserEmail", c.userEmail);
        auto pane = makePane();
        EXPECT_EQ(pane->findChild<DesignText*>("account-first-line")->text(), c.first);
        EXPECT_EQ(pane->findChild<DesignText*>("account-second-line")->text(), c.second);
        EXPECT_EQ(pane->findChild<QPushButton*>("account-sign-out")->isVisibleTo(pane.get()), c.signOutShown);
        EXPECT_EQ(pane->findChild<QPushButton*>("account-sign-in")->isVisibleTo(pane.get()), !c.signOutShown);
    }
    // A name stored while the pane is open shows at once.
    defaults.setString("analyticsUserName", "");
    storeSession();
    auto pane = makePane();
    defaults.setString("analyticsUserName", "Grace Hopper");
    EXPECT_EQ(pane->findChild<DesignText*>("account-first-line")->text(), "Grace Hopper");
}

TEST_F(AccountSettingsTest, SignOutWorksOfflineAndSignInOpensTheSheet) {
    storeSession();
    defaults.setString("tandro.userEmail", "ada@example.com");
    auto pane = makePane();
    pane->findChild<QPushButton*>("account-sign-out")->click();
    EXPECT_EQ(pane->firstLine(), "Not signed in");
    EXPECT_EQ(pane->secondLine(), "Sign in to sync across devices");
    EXPECT_TRUE(pane->findChild<QPushButton*>("account-sign-in")->isVisibleTo(pane.get()));
    EXPECT_EQ(http.posts, 1);

    pane->findChild<QPushButton*>("account-sign-in")->click();
    ASSERT_TRUE(pane->showLogin());
    QDialog* sheet = pane->loginSheet();
    EXPECT_EQ(sheet->size(), QSize(420, 480));
    ASSERT_NE(sheet->findChild<LoginView*>(), nullptr);
    // However it closes, the flag follows.
    sheet->reject();
    EXPECT_FALSE(pane->showLogin());
    pane->setShowLogin(true);
    QTest::mouseClick(pane->loginSheet()->findChild<QWidget*>("login-close"), Qt::LeftButton);
    EXPECT_FALSE(pane->showLogin());
}

TEST_F(AccountSettingsTest, SharingFromThePaneLeavesTheToastAloneAndTheBadgeGoesAfterAShare) {
    auto pane = makePane();
    auto* badge = pane->findChild<QWidget*>("account-new-badge");
    EXPECT_TRUE(badge->isVisibleTo(pane.get()));
    pane->findChild<QPushButton*>("account-share")->click();
    ASSERT_TRUE(pane->showSharePopover());
    EXPECT_FALSE(defaults.contains(ShareService::kToastSeenKey));
    EXPECT_FALSE(share->showSharePopover());
    pane->shareSheet()->findChild<QPushButton*>()->click();
    EXPECT_FALSE(pane->showSharePopover());

    share->recordShare();
    EXPECT_FALSE(badge->isVisibleTo(pane.get()));
}

TEST_F(AccountSettingsTest, SwitchesStoreOnlyTheirOwnKeyAndFollowTheStore) {
    auto pane = makePane();
    auto* autoUpdate = pane->findChild<QAbstractButton*>("toggle-auto-update");
    auto* openAtLogin = pane->findChild<QAbstractButton*>("toggle-open-at-login");
    EXPECT_TRUE(autoUpdate->isChecked());
    EXPECT_FALSE(openAtLogin->isChecked());

    autoUpdate->click();
    EXPECT_EQ(defaults.boolValue("autoUpdate"), false);
    EXPECT_FALSE(defaults.contains("openAtLogin"));
    openAtLogin->click();
    EXPECT_EQ(defaults.boolValue("openAtLogin"), true);
    EXPECT_EQ(defaults.boolValue("autoUpdate"), false);

    defaults.setBool("autoUpdate", true);  // changed elsewhere
    EXPECT_TRUE(autoUpdate->isChecked());
    EXPECT_TRUE(AccountSettings::versionText().startsWith(QString::fromUtf8("Tandro 1.0.0 · build 1 · ")));
}

TEST_F(AccountSettingsTest, InitialsBadgeReadsTheStoredNameAsTheSharedInitialsDo) {
    // Each stored name must draw exactly as its plain counterpart: white space
    // around the name is no initial.
    const struct {
        const char* plain;
        const char* stored;
    } cases[] = {
        {"Ada Lovelace", "\n Ada  Lovelace \t"},
        {"", "\t\n"},  // only white space: the person symbol
        {"Ada Lovelace", "ada lovelace"},
    };
    auto pane = makePane();
    auto* badge = pane->findChild<QWidget*>("account-initials");
    ASSERT_NE(badge, nullptr);
    const auto drawn = [&](const char* name) {
        defaults.setString("analyticsUserName", name);
        return badge->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(drawn(c.stored), drawn(c.plain));
    }
    EXPECT_NE(drawn("Ada Lovelace"), drawn(""));
}

TEST_F(AccountSettingsTest, PaneRendersOffscreen) {
    test::LightAppearanceGuard guard;
    storeSession();
    defaults.setString("analyticsUserName", "Ada Lovelace");
    defaults.setString("tandro.userEmail", "ada@example.com");
    auto pane = makePane();
    // As wide as the settings window gives its panes (720 less the sidebar and the margins).
    pane->resize(463, 560);
    QCoreApplication::sendPostedEvents();
    const QImage image = pane->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    test::saveRenderIn(QStringLiteral("account-renders"), image, QStringLiteral("account-settings"));
    EXPECT_EQ(test::clippedReport(pane.get()), "");
    // Sharing offers what this desktop has: mail and WhatsApp, and the link to copy.
    QStringList texts;
    for (const QLabel* label : pane->findChildren<QLabel*>()) texts.append(label->text());
    for (const DesignText* text : pane->findChildren<DesignText*>()) texts.append(text->text());
    EXPECT_TRUE(texts.contains("Send a private link by Mail or WhatsApp, or copy it. We don't track them."))
        << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.filter("Messages").isEmpty());
    // The account card is filled with the palette's fill colour.
    auto* first = pane->findChild<DesignText*>("account-first-line");
    const QPoint cardPoint = first->parentWidget()->mapTo(pane.get(), QPoint(4, 4));
    EXPECT_TRUE(test::pixelNear(image, cardPoint.x(), cardPoint.y(), Palette::fill().resolve(pane.get())));
}

}  // namespace
}  // namespace tandro
