#pragma once

#include "platform/defaults/user_defaults.h"
#include "platform/http/http_client.h"
#include "platform/keychain/keychain.h"

#include "account/sign_in_callback.h"

#include <QObject>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace tandro {

// The user's sign-in session. Signing in works by e-mail link: requestLink asks
// the backend to mail a link; opening that link brings the callback address back
// to the application, which hands its token, user id and e-mail to signIn. The
// token and the user id live in the keychain (service "com.tandro.app"), the
// e-mail in the user defaults under "tandro.userEmail". The device gets a stable
// identifier, "tandro.deviceId" in the keychain, sent with each link request.
//
// A callback is accepted only while a link request made from this installation
// is pending (answered by the backend less than ten minutes ago, as long as the
// mailed link is valid), only with a non-empty token and user id, and only when
// it carries the random "state" value sent with that request (the backend puts
// it into the mailed link). No other page or program can replace the user's
// session by opening the callback address: it does not know the state.
// Signed-in is published only once both items are in the keychain.
//
// Called on the main thread; a link request reads and writes the keychain on a
// worker, so a keyring prompt never freezes the window. Every write of a
// published field emits its signal.
class AuthService : public QObject {
    Q_OBJECT

public:
    using Clock = std::chrono::system_clock;

    static constexpr const char* kKeychainService = "com.tandro.app";
    static constexpr const char* kSessionTokenKey = "tandro.sessionToken";
    static constexpr const char* kUserIdKey = "tandro.userId";
    static constexpr const char* kDeviceIdKey = "tandro.deviceId";
    static constexpr const char* kUserEmailDefault = "tandro.userEmail";
    // When the last accepted link request was answered (a date).
    static constexpr const char* kLinkRequestedDefault = "tandro.auth.linkRequestedAt";
    // The state value of that request, which its callback must carry.
    static constexpr const char* kLinkStateDefault = "tandro.auth.linkState";
    // How long a mailed link stays valid.
    static constexpr std::chrono::minutes kLinkLifetime{10};

    struct Dependencies {
        Keychain* keychain = nullptr;
        UserDefaults* defaults = nullptr;
        HttpClient* http = nullptr;
        // The backend root, without a trailing slash.
        std::string backendURL;
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        std::function<std::string()> deviceModel = [] { return AuthService::deviceModel(); };
        std::function<std::string()> osVersion;
    };

    // What became of a sign-in callback.
    enum class SignInResult {
        signedIn,
        notACallback,      // the address is not the sign-in callback, or lacks token or user id
        emptyValues,       // the token or the user id is empty
        noPendingRequest,  // no link was requested from here within the last ten minutes
        wrongState,        // the callback does not carry the state of the pending request
        notStored,         // the keychain did not take the session; nothing changed
    };

    // Restores the session from the keychain and the user defaults. The session
    // is not checked with the backend.
    explicit AuthService(Dependencies dependencies, QObject* parent = nullptr);

    // The application's service: the session keychain, the standard user
    // defaults, the shared HTTP client and the backend root.
    static AuthService& shared();

    bool isLoggedIn() const { return isLoggedIn_; }
    const std::optional<std::string>& userEmail() const { return userEmail_; }
    const std::optional<std::string>& userId() const { return userId_; }
    const std::string& keychainService() const { return keychainService_; }
    const std::string& backendURL() const { return backendURL_; }

    // Completes a sign-in from the values of a callback address.
    SignInResult signIn(const SignInCallback& callback);
    // Parses an opened address and signs in with it when it is the callback.
    SignInResult openCallback(const QUrl& url);

    // Ends the session here at once and asks the backend, in the background, to
    // end every session of the user (when a token was stored). Needs no network.
    void logout();

    // Asks the backend to mail a sign-in link to `email` (already normalised by
    // the caller; sent unchanged) with a new random state value. `done` runs on
    // the main thread with nothing when the backend accepted (status 200), else
    // with an AuthError or the HttpError of the transport. Does not block: the
    // device identity is read from the keychain on the worker that sends.
    void requestLink(const std::string& email, std::function<void(std::exception_ptr)> done);

    // Whether a link requested from here is still valid, so a callback would be taken.
    bool hasPendingLinkRequest() const;

    // The request's body and how an answer is judged, for the request above.
    static std::string linkRequestBody(const std::string& email, const std::string& deviceId,
                                       const std::string& deviceModel, const std::string& osVersion,
                                       const std::string& state);
    // A new state value: 32 random bytes from the system's generator, as hex.
    static std::string makeState();
    // Returns for status 200; throws AuthError otherwise, with the body's
    // "error" text when it has one.
    static void checkLinkResponse(const HttpResponse& response);

    std::optional<std::string> readKeychain(const std::string& key);
    bool saveKeychain(const std::string& key, const std::string& value);
    bool deleteKeychain(const std::string& key);

    // The machine's model name from the firmware tables
    // (/sys/class/dmi/id/product_name), trimmed; empty when unknown.
    static std::string deviceModel();

signals:
    void isLoggedInChanged(bool isLoggedIn);
    void userEmailChanged();
    void userIdChanged();

private:
    void setLoggedIn(bool value);
    void setUserEmail(std::optional<std::string> value);
    void setUserId(std::optional<std::string> value);
    // The stable device identifier, made and stored on first use. Runs on a worker.
    static std::string deviceId(Keychain& keychain, const std::string& service);

    Keychain& keychain_;
    UserDefaults& defaults_;
    HttpClient& http_;
    const std::string keychainService_ = kKeychainService;
    const std::string backendURL_;
    std::function<Clock::time_point()> now_;
    std::function<std::string()> deviceModel_;
    std::function<std::string()> osVersion_;

    bool isLoggedIn_ = false;
    std::optional<std::string> userEmail_;
    std::optional<std::string> userId_;
};

}  // namespace tandro
