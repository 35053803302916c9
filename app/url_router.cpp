#include "app/url_router.h"

#include <QHash>
#include <QUrlQuery>

namespace tandro {

bool UrlRouter::isAuthCallback(const QUrl& url) {
    return url.host() == QLatin1String("auth") && url.path() == QLatin1String("/callback");
}

std::optional<UrlRouter::SignIn> UrlRouter::parseAuthCallback(const QUrl& url) {
    if (!url.isValid() || !url.hasQuery()) return std::nullopt;
    QHash<QString, QString> values;
    // Items are split by hand: QUrlQuery would merge a name without "=" with an
    // empty value, and the first of repeated names must win.
    const QStringList items = url.query(QUrl::FullyEncoded).split(QChar('&'));
    for (const QString& item : items) {
        const qsizetype eq = item.indexOf(QChar('='));
        if (eq < 0) continue;
        const QString name = QUrl::fromPercentEncoding(item.left(eq).toUtf8());
        const QString value = QUrl::fromPercentEncoding(item.mid(eq + 1).toUtf8());
        if (!values.contains(name)) values.insert(name, value);
    }
    const auto token = values.constFind(QStringLiteral("session_token"));
    const auto userId = values.constFind(QStringLiteral("user_id"));
    if (token == values.constEnd() || userId == values.constEnd()) return std::nullopt;
    SignIn result{*token, *userId, std::nullopt};
    const auto email = values.constFind(QStringLiteral("email"));
    if (email != values.constEnd()) result.email = *email;
    return result;
}

void UrlRouter::open(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        if (isAuthCallback(url)) {
            handleAuthCallback(url);
        } else if (handlers_.captureUTM) {
            handlers_.captureUTM(url);
        }
    }
}

void UrlRouter::handleAuthCallback(const QUrl& url) {
    const std::optional<SignIn> values = parseAuthCallback(url);
    if (!values) return;
    if (handlers_.signIn) handlers_.signIn(*values);
    if (handlers_.activate) handlers_.activate();
}

}  // namespace tandro
