#pragma once

#include "platform/keychain/keychain.h"

namespace tandro {

// The keychain of the desktop session: the freedesktop Secret Service (GNOME
// Keyring, KWallet) reached through libsecret. Each value is one item of the
// default collection whose attributes are "service" and "account". Calls block
// while the session's secret daemon answers; when there is no daemon (no session
// bus, locked collection that cannot be unlocked) reads answer nothing and
// writes answer false.
class SecretServiceKeychain : public Keychain {
public:
    std::optional<std::string> read(const std::string& service, const std::string& account) override;
    bool replace(const std::string& service, const std::string& account, const std::string& value) override;
    bool remove(const std::string& service, const std::string& account) override;

    // The keychain of this session.
    static SecretServiceKeychain& shared();
};

}  // namespace tandro
