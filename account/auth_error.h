#pragma once

#include <stdexcept>
#include <string>

namespace tandro {

// The backend refused a sign-in link request. The text is the backend's own
// "error" message, or "Unknown error" when its answer carried none; it is shown
// to the user as it stands.
class AuthError : public std::runtime_error {
public:
    static AuthError serverError(const std::string& message) { return AuthError(message); }

    const char* message() const { return what(); }

private:
    explicit AuthError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tandro
