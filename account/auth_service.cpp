#include "account/auth_service.h"

#include "account/auth_error.h"
#include "account/backend_root.h"
#include "account/sign_in_callback.h"
#include "account/system_info.h"
#include "platform/console/console_log.h"
#include "platform/keychain/secret_service_keychain.h"
#include "platform/main_actor/main_actor.h"

#include <QUtf8StringView>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace tandro {

namespace {

constexpr std::chrono::seconds kRequestTimeout{60};

bool isValidUtf8(const std::string& bytes) {
    return QUtf8StringView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
}

}  // namespace

AuthService::AuthService(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      keychain_(*dependencies.keychain),
      defaults_(*dependencies.defaults),
      http_(*dependencies.http),
      backendURL_(std::move(dependencies.backendURL)),
      now_(std::move(dependencies.now)),
      deviceModel_(std::move(dependencies.deviceModel)),
      osVersion_(std::move(dependencies.osVersion)) {
    if (!osVersion_) osVersion_ = [] { return operatingSystemVersion(); };
    userId_ = readKeychain(kUserIdKey);
    isLoggedIn_ = readKeychain(kSessionTokenKey).has_value() && userId_.has_value();
    userEmail_ = defaults_.stringValue(kUserEmailDefault);
}

AuthService& AuthService::shared() {
    static AuthService* service = [] {
        Dependencies dependencies;
        dependencies.keychain = &SecretServiceKeychain::shared();
        dependencies.defaults = &UserDefaults::standard();
        dependencies.http = &HttpClient::shared();
        dependencies.backendURL = backendRoot();
        return new AuthService(std::move(dependencies));
    }();
    return *service;
}

AuthService::SignInResult AuthService::signIn(const std::string& token, const std::string& userId,
                                              const std::optional<std::string>& email) {
    if (token.empty() || userId.empty()) {
        consoleLog("Auth", "sign-in callback ignored: empty token or user id");
        return SignInResult::emptyValues;
    }
    if (!hasPendingLinkRequest()) {
        consoleLog("Auth", "sign-in callback ignored: no sign-in link was requested here");
        return SignInResult::noPendingRequest;
    }

    // Each item is replaced in one step, so a failure leaves the earlier value.
    // When the second item fails, the first goes back to what it was, so the
    // keychain never pairs a new token with an old user id.
    const std::optional<std::string> previousToken = keychain_.read(keychainService_, kSessionTokenKey);
    if (!saveKeychain(kSessionTokenKey, token)) {
        consoleLog("Auth", "sign-in not completed: the keychain did not store the session");
        return SignInResult::notStored;
    }
    if (!saveKeychain(kUserIdKey, userId)) {
        if (previousToken) {
            saveKeychain(kSessionTokenKey, *previousToken);
        } else {
            deleteKeychain(kSessionTokenKey);
        }
        consoleLog("Auth", "sign-in not completed: the keychain did not store the session");
        return SignInResult::notStored;
    }

    // A mailed link signs in once.
    defaults_.remove(kLinkRequestedDefault);
    setUserId(userId);
    setLoggedIn(true);
    if (email) {
        setUserEmail(*email);
        defaults_.setString(kUserEmailDefault, *email);
    }
    return SignInResult::signedIn;
}

AuthService::SignInResult AuthService::openCallback(const QUrl& url) {
    const std::optional<SignInCallback> callback = SignInCallback::parse(url);
    if (!callback) return SignInResult::notACallback;
    return signIn(callback->token, callback->userId, callback->email);
}

void AuthService::logout() {
    const std::optional<std::string> token = readKeychain(kSessionTokenKey);
    if (token) {
        HttpRequest request;
        request.method = "POST";
        request.url = backendURL_ + "/api/auth/logout-all";
        request.headers = {{"Authorization", "Bearer " + *token}};
        request.timeout = kRequestTimeout;
        // The answer is not looked at: the session here ends whatever it says.
        http_.post(std::move(request));
    }
    deleteKeychain(kSessionTokenKey);
    deleteKeychain(kUserIdKey);
    setLoggedIn(false);
    setUserId(std::nullopt);
    setUserEmail(std::nullopt);
    defaults_.remove(kUserEmailDefault);
}

void AuthService::requestLink(const std::string& email, std::function<void(std::exception_ptr)> done) {
    HttpRequest request;
    request.method = "POST";
    request.url = backendURL_ + "/api/auth/request-link";
    request.headers = {{"Content-Type", "application/json"}};
    request.timeout = kRequestTimeout;
    try {
        request.body = linkRequestBody(email, deviceId(), deviceModel_(), osVersion_());
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        runOnMain([done = std::move(done), error] {
            if (done) done(error);
        });
        return;
    }

    HttpClient* http = &http_;
    runInBackground([http, request = std::move(request)]() -> std::exception_ptr {
        try {
            checkLinkResponse(http->send(request));
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    }).then(this, [this, done = std::move(done)](std::exception_ptr error) {
        if (!error) defaults_.setDate(kLinkRequestedDefault, now_());
        if (done) done(error);
    });
}

bool AuthService::hasPendingLinkRequest() const {
    const std::optional<UserDefaults::Date> requested = defaults_.dateValue(kLinkRequestedDefault);
    if (!requested) return false;
    const Clock::time_point now = now_();
    return now >= *requested && now - *requested <= kLinkLifetime;
}

std::string AuthService::linkRequestBody(const std::string& email, const std::string& deviceId,
                                         const std::string& deviceModel, const std::string& osVersion) {
    nlohmann::json body = {
        {"email", email}, {"deviceId", deviceId}, {"deviceModel", deviceModel}, {"osVersion", osVersion}};
    return body.dump();
}

void AuthService::checkLinkResponse(const HttpResponse& response) {
    if (response.status == 200) return;
    std::string message = "Unknown error";
    try {
        const nlohmann::json body = nlohmann::json::parse(response.body);
        bool allStrings = body.is_object() && !body.empty();
        if (allStrings) {
            for (const auto& member : body.items()) allStrings = allStrings && member.value().is_string();
        }
        if (allStrings && body.contains("error")) message = body["error"].get<std::string>();
    } catch (const nlohmann::json::exception&) {
    }
    throw AuthError::serverError(message);
}

std::optional<std::string> AuthService::readKeychain(const std::string& key) {
    std::optional<std::string> value = keychain_.read(keychainService_, key);
    if (!value || !isValidUtf8(*value)) return std::nullopt;
    return value;
}

bool AuthService::saveKeychain(const std::string& key, const std::string& value) {
    return keychain_.replace(keychainService_, key, value);
}

bool AuthService::deleteKeychain(const std::string& key) { return keychain_.remove(keychainService_, key); }

std::string AuthService::deviceId() {
    if (std::optional<std::string> stored = readKeychain(kDeviceIdKey)) return *stored;
    std::string made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    saveKeychain(kDeviceIdKey, made);
    return made;
}

std::string AuthService::deviceModel() {
    std::ifstream file("/sys/class/dmi/id/product_name");
    std::string name;
    if (!file || !std::getline(file, name)) return {};
    const auto first = name.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = name.find_last_not_of(" \t\r\n");
    // Firmware text is not always UTF-8: invalid sequences become U+FFFD.
    return QString::fromUtf8(name.substr(first, last - first + 1)).toStdString();
}

void AuthService::setLoggedIn(bool value) {
    isLoggedIn_ = value;
    emit isLoggedInChanged(value);
}

void AuthService::setUserEmail(std::optional<std::string> value) {
    userEmail_ = std::move(value);
    emit userEmailChanged();
}

void AuthService::setUserId(std::optional<std::string> value) {
    userId_ = std::move(value);
    emit userIdChanged();
}

}  // namespace tandro
