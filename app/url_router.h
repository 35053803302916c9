#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tandro {

// Sends each address opened with the application where it belongs: the
// sign-in callback ("auth" host, path "/callback") completes sign-in and brings
// the application to the front; every other address feeds campaign
// attribution. The scheme is not looked at.
class UrlRouter {
public:
    struct SignIn {
        QString token;
        QString userId;
        std::optional<QString> email;
        bool operator==(const SignIn&) const = default;
    };

    struct Handlers {
        std::function<void(const SignIn&)> signIn;
        std::function<void()> activate;
        std::function<void(const QUrl&)> captureUTM;
    };

    explicit UrlRouter(Handlers handlers) : handlers_(std::move(handlers)) {}

    // Whether `url` is addressed to the sign-in callback.
    static bool isAuthCallback(const QUrl& url);
    // The callback's values: nothing without a query or without "session_token"
    // or "user_id". Items without "=" carry no value and are skipped; an empty
    // value counts. When a name repeats, its first value wins.
    static std::optional<SignIn> parseAuthCallback(const QUrl& url);

    // Each address in turn.
    void open(const QList<QUrl>& urls);

private:
    void handleAuthCallback(const QUrl& url);

    Handlers handlers_;
};

}  // namespace tandro
