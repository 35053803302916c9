#pragma once

#include <QUrl>

#include <optional>
#include <string>

namespace tandro {

// The address a sign-in link leads back to: host "auth" (host names do not
// depend on case), path exactly "/callback" (the scheme is not looked at), with
// the query items
// "session_token", "user_id" and optionally "email".
struct SignInCallback {
    std::string token;
    std::string userId;
    std::optional<std::string> email;

    // Whether `url` is addressed to the sign-in callback at all; other opened
    // addresses go to campaign attribution instead.
    static bool matches(const QUrl& url);

    // The values a callback address carries. Nothing when it is not the
    // callback, has no token or no user id, or names one of the three items more
    // than once (an address that says two things is not trusted). Items without
    // "=" carry no value and are skipped; values are percent-decoded.
    static std::optional<SignInCallback> parse(const QUrl& url);
};

}  // namespace tandro
