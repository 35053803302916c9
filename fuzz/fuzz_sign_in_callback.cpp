// The sign-in callback address that brings the session token back: read both
// as a whole opened address and as the query of a real callback address.
#include "account/sign_in_callback.h"

#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(const QUrl& url) {
    const auto callback = tandro::SignInCallback::parse(url);
    // A parsed callback always carries the token and the user id.
    if (callback && !tandro::SignInCallback::matches(url)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    check(QUrl(text));
    check(QUrl(QStringLiteral("tandro://auth/callback?") + text));
    return 0;
}
