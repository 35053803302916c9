/*
 * Checks how opened addresses are sorted into sign-in, activation and campaign attribution. Each
 * test hands addresses to a router whose handlers write one line per call into a shared log, then
 * compares the whole log. That covers the order of the calls and also shows when an address caused
 * none.
 */
#include "app/url_router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandro {
namespace {

// The handlers capture this, so a Routed must stay where it was built: in a copy they would still
// write to the first object's log.
struct Routed {
    std::vector<std::string> log;
    UrlRouter router{UrlRouter::Handlers{
        .signIn =
            [this](const UrlRouter::SignIn& s) {
                log.push_back("signIn " + s.token + " " + s.userId + " " + s.email.value_or("<none>") +
                              (s.state ? " state=" + *s.state : std::string()));
            },
        .activate = [this] { log.emplace_back("activate"); },
        .captureUTM = [this](const QUrl& url) { log.push_back("utm " + url.toString().toStdString()); },
    }};
};

TEST(UrlRouterTest, RoutesEachAddress) {
    // In the token a+b%2Bc the plus stays a plus and %2B is decoded, giving a+b+c; neither becomes
    // a space.
    const struct {
        const char* url;
        std::vector<std::string> expected;
    } cases[] = {
        {"tandro://auth/callback?session_token=t1&user_id=u1&email=a%40b.c", {"signIn t1 u1 a@b.c", "activate"}},
        {"tandro://auth/callback?user_id=u1&session_token=t1&state=s1", {"signIn t1 u1 <none> state=s1", "activate"}},
        // Only the application's own scheme reaches sign-in.
        {"other-scheme://auth/callback?user_id=u1&session_token=t1",
         {"utm other-scheme://auth/callback?user_id=u1&session_token=t1"}},
        // Repeated names: the first value wins.
        {"tandro://auth/callback?session_token=first&session_token=second&user_id=u&user_id=v",
         {"signIn first u <none>", "activate"}},
        // An empty value counts; an item without "=" has no value.
        {"tandro://auth/callback?session_token=&user_id=u&email", {"signIn  u <none>", "activate"}},
        {"tandro://auth/callback?session_token=a+b%2Bc&user_id=u", {"signIn a+b+c u <none>", "activate"}},
        // Not usable callbacks are dropped without attribution.
        {"tandro://auth/callback?session_token=t", {}},
        {"tandro://auth/callback?session_token&user_id", {}},
        {"tandro://auth/callback", {}},
        // Anything else is a campaign link.
        {"tandro://auth/callback/more?session_token=t&user_id=u",
         {"utm tandro://auth/callback/more?session_token=t&user_id=u"}},
        {"tandro://open?utm_source=news", {"utm tandro://open?utm_source=news"}},
    };
    for (const auto& c : cases) {
        Routed routed;
        routed.router.open({QUrl(QString::fromUtf8(c.url))});
        EXPECT_EQ(routed.log, c.expected) << c.url;
    }
}

TEST(UrlRouterTest, SeveralAddressesInOrder) {
    Routed routed;
    routed.router.open({QUrl("tandro://x?utm_source=a"), QUrl("tandro://auth/callback?session_token=t&user_id=u"),
                        QUrl("tandro://auth/callback?session_token=t2&user_id=u2")});
    // Each sign-in is followed by its own activate before the next address is handled; two
    // callbacks in one call are not merged.
    EXPECT_EQ(routed.log, (std::vector<std::string>{"utm tandro://x?utm_source=a", "signIn t u <none>", "activate",
                                                    "signIn t2 u2 <none>", "activate"}));
}

}  // namespace
}  // namespace tandro
