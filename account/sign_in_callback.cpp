/*
 * Recognises the sign-in address and reads its query into a SignInCallback. parse() starts with
 * matches(), collects the decoded names and values in a map, and fills the result only when both
 * required names are there.
 */
#include "account/sign_in_callback.h"

#include <QStringList>

#include <map>

namespace tandro {

bool SignInCallback::matches(const QUrl& url) {
    return url.isValid() && url.scheme().compare(QLatin1String("tandro"), Qt::CaseInsensitive) == 0 &&
           url.host(QUrl::FullyDecoded) == QLatin1String("auth") &&
           url.path(QUrl::FullyDecoded) == QLatin1String("/callback");
}

std::optional<SignInCallback> SignInCallback::parse(const QUrl& url) {
    if (!matches(url) || !url.hasQuery()) return std::nullopt;

    // Items are split by hand: QUrlQuery would merge a name without "=" with an
    // empty value.
    std::map<QString, QString> values;
    // The query stays encoded until it has been split, so an encoded separator belongs to its
    // value: "state=a%26b" is one item with the value "a&b".
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& item : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // Only the first "=" separates, so "session_token=ab==" keeps the value "ab==" whole.
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        if (equals < 0) continue;
        const QString name = QUrl::fromPercentEncoding(item.left(equals).toUtf8());
        const QString value = QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
        values.emplace(name, value);  // keeps the first value of a repeated name
    }
    // Names are looked up in decoded form, and their case matters.
    const auto token = values.find(QStringLiteral("session_token"));
    const auto userId = values.find(QStringLiteral("user_id"));
    if (token == values.end() || userId == values.end()) return std::nullopt;

    SignInCallback callback;
    callback.token = token->second.toStdString();
    callback.userId = userId->second.toStdString();
    if (const auto email = values.find(QStringLiteral("email")); email != values.end()) {
        callback.email = email->second.toStdString();
    }
    if (const auto state = values.find(QStringLiteral("state")); state != values.end()) {
        callback.state = state->second.toStdString();
    }
    return callback;
}

}  // namespace tandro
