/*
 * Signs the user in through a mailed link. Requesting a link sends a random state to the backend
 * and, once the request is accepted, stores that state and the time in the user defaults. A
 * callback URL is accepted only while that request is recent and only with the same state; its
 * token and user id then go to the keychain, and the members and signals follow. Being logged in
 * means that both keychain items are present. Logging out tells the backend, then clears the local
 * session without waiting for its answer to matter.
 */
#include "account/auth_service.h"

#include "account/auth_error.h"
#include "account/backend_root.h"
#include "account/sign_in_callback.h"
#include "platform/console/console_log.h"
#include "platform/files/bounded_json.h"
#include "platform/keychain/secret_service_keychain.h"
#include "platform/main_actor/main_actor.h"
#include "platform/system_info/system_info.h"

#include <QUtf8StringView>
#include <QString>
#include <QRandomGenerator>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <fstream>
#include <stdexcept>

namespace tandro {

namespace {

constexpr std::chrono::seconds kRequestTimeout{60};
// The backend's answer to a refused request names its error in a short JSON object.
constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;

// Guards text read from the keychain: nlohmann's dump() throws on invalid UTF-8, and the device id
// goes into a JSON body.
bool isValidUtf8(const std::string& bytes) {
    return QUtf8StringView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
}

// Compares without stopping at the first difference, so the time taken tells
// nothing about how much of a guessed state was right.
bool sameText(const std::string& a, const std::string& b) {
    // The early return reveals only the length, which is the same 64 characters for every state
    // made here.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    // Equal bytes give 0 and differing ones leave a bit set, such as 'a' ^ 'c' = 0x02; the OR
    // keeps it to the end.
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace

// The keychain, defaults and HTTP client are dereferenced and kept as references, so they must be
// non-null and outlive the service.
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
    // Both items are needed: a token without a user id, or the reverse, starts as logged out. No
    // signal is sent, as nobody can be connected yet.
    isLoggedIn_ = readKeychain(kSessionTokenKey).has_value() && userId_.has_value();
    userEmail_ = defaults_.stringValue(kUserEmailDefault);
}

AuthService& AuthService::shared() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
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

// The checks run from cheap to specific, and nothing is changed until all have passed. A refused
// callback leaves the current session and the pending request as they were.
AuthService::SignInResult AuthService::signIn(const SignInCallback& callback) {
    const std::string& token = callback.token;
    const std::string& userId = callback.userId;
    const std::optional<std::string>& email = callback.email;
    if (token.empty() || userId.empty()) {
        consoleLog("Auth", "sign-in callback ignored: empty token or user id");
        return SignInResult::emptyValues;
    }
    if (!hasPendingLinkRequest()) {
        consoleLog("Auth", "sign-in callback ignored: no sign-in link was requested here");
        return SignInResult::noPendingRequest;
    }
    const std::optional<std::string> expected = defaults_.stringValue(kLinkStateDefault);
    // An empty stored state is refused outright; otherwise a callback with an empty state would
    // match it.
    if (!expected || expected->empty() || !callback.state || !sameText(*callback.state, *expected)) {
        consoleLog("Auth", "sign-in callback ignored: it does not carry the state of the link request");
        return SignInResult::wrongState;
    }

    // Each item is replaced in one step, so a failure leaves the earlier value.
    // When the second item fails, the first goes back to what it was, so the
    // keychain never pairs a new token with an old user id.
    const std::optional<std::string> previousToken = keychain_.read(keychainService_, kSessionTokenKey);
    // Failure returns before the pending request is cleared, so the same link can be opened again
    // within its lifetime.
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
    defaults_.remove(kLinkStateDefault);
    // The id comes before the login flag, so a listener on isLoggedInChanged already finds the new
    // user id.
    setUserId(userId);
    setLoggedIn(true);
    // Without an address in the callback, the earlier one stays.
    if (email) {
        setUserEmail(*email);
        defaults_.setString(kUserEmailDefault, *email);
    }
    return SignInResult::signedIn;
}

AuthService::SignInResult AuthService::openCallback(const QUrl& url) {
    const std::optional<SignInCallback> callback = SignInCallback::parse(url);
    if (!callback) return SignInResult::notACallback;
    return signIn(*callback);
}

void AuthService::logout() {
    // Read before the items are deleted, since the request needs it. Without a token there is no
    // session to report and only the local state is cleared.
    const std::optional<std::string> token = readKeychain(kSessionTokenKey);
    if (token) {
        HttpRequest request;
        request.method = "POST";
        request.url = backendURL_ + "/api/auth/logout-all";
        request.headers = {{"Authorization", "Bearer " + *token}};
        request.timeout = kRequestTimeout;
        request.deadline = kRequestTimeout;  // also for an answer that trickles in
        request.maxBodyBytes = HttpClient::kMaxAcknowledgementBytes;
        // The answer is not looked at: the session here ends whatever it says.
        http_.post(std::move(request));
    }
    // The device id is left in the keychain, so the next sign-in from this machine carries the
    // same one.
    deleteKeychain(kSessionTokenKey);
    deleteKeychain(kUserIdKey);
    setLoggedIn(false);
    setUserId(std::nullopt);
    setUserEmail(std::nullopt);
    defaults_.remove(kUserEmailDefault);
}

// Reports through done: a null pointer for success, otherwise the exception from building, sending
// or checking the request.
void AuthService::requestLink(const std::string& email, std::function<void(std::exception_ptr)> done) {
    HttpRequest request;
    request.method = "POST";
    request.url = backendURL_ + "/api/auth/request-link";
    request.headers = {{"Content-Type", "application/json"}};
    request.timeout = kRequestTimeout;
    request.deadline = kRequestTimeout;  // the user waits: also for an answer that trickles in
    request.maxBodyBytes = HttpClient::kMaxAcknowledgementBytes;
    // Made once here, so the value sent to the backend and the value stored on success are the
    // same.
    const std::string state = makeState();

    // The keychain (device identity) is read on the worker: a locked keyring
    // may ask the user to unlock it, and that must not hold the window.
    HttpClient* http = &http_;
    Keychain* keychain = &keychain_;
    const std::string service = keychainService_;
    // The worker captures no this, only copies and pointers to the keychain and client, which must
    // outlive it. The model and system version are obtained here on the calling thread. The lambda
    // is mutable because it fills in the request body.
    runNetworkRequest([http, keychain, service, email, state, request = std::move(request),
                     model = deviceModel_(), os = osVersion_()]() mutable -> std::exception_ptr {
        try {
            request.body = linkRequestBody(email, deviceId(*keychain, service), model, os, state);
            checkLinkResponse(http->send(request));
            return nullptr;
        } catch (...) {
            // Carried as a value, so the failure reaches done instead of escaping on the worker.
            return std::current_exception();
        }
    }).then(this, [this, state, done = std::move(done)](std::exception_ptr error) {
        // Stored only after the backend accepted the request: a failed one leaves an earlier link
        // usable, while a successful one replaces its state, and the earlier link then ends in
        // wrongState. The lifetime counts from this moment, not from the call.
        if (!error) {
            defaults_.setString(kLinkStateDefault, state);
            defaults_.setDate(kLinkRequestedDefault, now_());
        }
        if (done) done(error);
    });
}

bool AuthService::hasPendingLinkRequest() const {
    const std::optional<UserDefaults::Date> requested = defaults_.dateValue(kLinkRequestedDefault);
    if (!requested) return false;
    const Clock::time_point now = now_();
    // A request dated in the future, as after the clock was set back, does not count. An age of
    // exactly kLinkLifetime still does.
    return now >= *requested && now - *requested <= kLinkLifetime;
}

std::string AuthService::linkRequestBody(const std::string& email, const std::string& deviceId,
                                         const std::string& deviceModel, const std::string& osVersion,
                                         const std::string& state) {
    nlohmann::json body = {{"email", email},
                           {"deviceId", deviceId},
                           {"deviceModel", deviceModel},
                           {"osVersion", osVersion},
                           {"state", state}};
    // Throws when a text is not valid UTF-8; requestLink hands that on to its caller like a
    // network error.
    return body.dump();
}

// Eight 32-bit words from the system's random source give 256 bits, written as 64 hexadecimal
// digits.
std::string AuthService::makeState() {
    std::array<quint32, 8> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (quint32 word : words) {
        // Highest four bits first, with leading zeros kept: 0x0000001f becomes "0000001f", so the
        // length never varies.
        for (int shift = 28; shift >= 0; shift -= 4) text.push_back(kHex[(word >> shift) & 0xF]);
    }
    return text;
}

// Only 200 counts as accepted; other 2xx statuses throw too.
void AuthService::checkLinkResponse(const HttpResponse& response) {
    if (response.status == 200) return;
    std::string message = "Unknown error";
    // The backend's own text, whatever else the answer carries; an answer far longer or deeper
    // than an error's is not read.
    const nlohmann::json body = parseBoundedJsonOrDiscarded(response.body, kMaxErrorBodyBytes);
    // A body that could not be parsed is not an object, so it keeps "Unknown error". A 429 with
    // {"error": "Try later"} throws "Try later".
    if (body.is_object() && body.contains("error") && body["error"].is_string()) {
        message = body["error"].get<std::string>();
    }
    throw AuthError::serverError(message);
}

// A value that is not valid UTF-8 is treated as missing, so such a token or user id means logged
// out.
std::optional<std::string> AuthService::readKeychain(const std::string& key) {
    std::optional<std::string> value = keychain_.read(keychainService_, key);
    if (!value || !isValidUtf8(*value)) return std::nullopt;
    return value;
}

bool AuthService::saveKeychain(const std::string& key, const std::string& value) {
    return keychain_.replace(keychainService_, key, value);
}

bool AuthService::deleteKeychain(const std::string& key) { return keychain_.remove(keychainService_, key); }

// Static and given its keychain, so the worker can call it without the service. The new id is
// returned even when the keychain does not store it; the next request then makes another.
std::string AuthService::deviceId(Keychain& keychain, const std::string& service) {
    std::optional<std::string> stored = keychain.read(service, kDeviceIdKey);
    if (stored && isValidUtf8(*stored)) return *stored;
    std::string made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    keychain.replace(service, kDeviceIdKey, made);
    return made;
}

// Uses the first line only; a missing file or a blank line gives an empty string.
std::string AuthService::deviceModel() {
    std::ifstream file("/sys/class/dmi/id/product_name");
    std::string name;
    if (!file || !std::getline(file, name)) return {};
    const auto first = name.find_first_not_of(" \t\r\n");
    // Must precede the substring: with nothing but blanks there is no first or last position to
    // count from. In "  Model 5 " they are 2 and 8, so 7 characters are kept.
    if (first == std::string::npos) return {};
    const auto last = name.find_last_not_of(" \t\r\n");
    // Firmware text is not always UTF-8: invalid sequences become U+FFFD.
    return QString::fromUtf8(name.substr(first, last - first + 1)).toStdString();
}

// Like the two setters below, stores the value before the signal, so a connected slot reads the
// new one. The signal is sent even when the value did not change.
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
