/*
 * Sorts opened addresses one at a time into sign-in or campaign handling; a handler left unset is
 * skipped.
 */
#include "app/url_router.h"

namespace tandro {

void UrlRouter::open(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        if (SignInCallback::matches(url)) {
            handleAuthCallback(url);
        } else if (handlers_.captureUTM) {
            handlers_.captureUTM(url);
        }
    }
}

void UrlRouter::handleAuthCallback(const QUrl& url) {
    const std::optional<SignIn> values = SignInCallback::parse(url);
    // A callback that does not parse ends here, so the application is not activated either.
    if (!values) return;
    if (handlers_.signIn) handlers_.signIn(*values);
    if (handlers_.activate) handlers_.activate();
}

}  // namespace tandro
