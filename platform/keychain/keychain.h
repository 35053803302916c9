#pragma once

#include <optional>
#include <string>

namespace tandro {

// The user's store of secrets: small values kept per service and account name.
// Values are bytes (held in a std::string); what they mean is the caller's.
class Keychain {
public:
    virtual ~Keychain() = default;

    // The value stored for the service and account; nothing when there is none
    // or the store cannot be read.
    virtual std::optional<std::string> read(const std::string& service, const std::string& account) = 0;

    // Stores `value` for the service and account, replacing an earlier value in
    // one step: when this fails the earlier value (if any) is still there.
    // Answers whether the new value is stored.
    virtual bool replace(const std::string& service, const std::string& account, const std::string& value) = 0;

    // Removes the value; answers whether the store no longer holds one (also
    // when it never held one).
    virtual bool remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace tandro
