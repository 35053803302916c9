#pragma once

#include "account/sign_in_callback.h"

#include <QList>
#include <QUrl>

#include <functional>

namespace tandro {

// Sends each address opened with the application where it belongs: the
// sign-in callback (read by `SignInCallback`) completes sign-in and brings the
// application to the front; every other address feeds campaign attribution.
class UrlRouter {
public:
    using SignIn = SignInCallback;

    struct Handlers {
        std::function<void(const SignIn&)> signIn;
        std::function<void()> activate;
        std::function<void(const QUrl&)> captureUTM;
    };

    explicit UrlRouter(Handlers handlers) : handlers_(std::move(handlers)) {}

    // Each address in turn.
    void open(const QList<QUrl>& urls);

private:
    void handleAuthCallback(const QUrl& url);

    Handlers handlers_;
};

}  // namespace tandro
