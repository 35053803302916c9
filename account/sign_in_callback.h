#pragma once

#include <QUrl>

#include <optional>
#include <string>

namespace tandro {

// The address a sign-in link leads back to: scheme "tandro", host "auth" (host
// names and schemes do not depend on case), path exactly "/callback", with the
// query items "session_token", "user_id", "state" and optionally "email".
// This is the one reader of that address, for the router and the session alike.
struct SignInCallback {
    std::string token;
    std::string userId;
    std::optional<std::string> email;
    // The value the link request sent; nothing when the address carries none
    // (such a callback is refused by the session).
    std::optional<std::string> state;

    friend bool operator==(const SignInCallback&, const SignInCallback&) = default;

    // Whether `url` is addressed to the sign-in callback at all; other opened
    // addresses go to campaign attribution instead.
    static bool matches(const QUrl& url);

    // The values a callback address carries. Nothing when it is not the
    // callback or has no token or no user id. When a name repeats, its first
    // value counts. Items without "=" carry no value and are skipped; an empty
    // value counts; values are percent-decoded.
    static std::optional<SignInCallback> parse(const QUrl& url);
};

}  // namespace tandro
