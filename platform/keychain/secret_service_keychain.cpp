#include "platform/keychain/secret_service_keychain.h"

#include <libsecret/secret.h>

namespace tandro {

namespace {

// Items are found by their two attributes alone, whatever schema name an older
// build or another tool stored with them.
const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = "com.tandro.app.Secret";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0].name = "service";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        s.attributes[1].name = "account";
        s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        s.attributes[2].name = nullptr;
        return s;
    }();
    return &value;
}

// Frees the error, if any, and answers whether there was one.
bool consume(GError* error) {
    if (error == nullptr) return false;
    g_error_free(error);
    return true;
}

}  // namespace

SecretServiceKeychain& SecretServiceKeychain::shared() {
    static SecretServiceKeychain keychain;
    return keychain;
}

std::optional<std::string> SecretServiceKeychain::read(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                            "account", account.c_str(), nullptr);
    if (consume(error) || value == nullptr) {
        if (value != nullptr) secret_value_unref(value);
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string result(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    secret_value_unref(value);
    return result;
}

bool SecretServiceKeychain::replace(const std::string& service, const std::string& account,
                                    const std::string& value) {
    // The Secret Service creates the item with "replace" set: an item with the
    // same attributes is overwritten in the same call, so there is never a
    // moment without a value, and a failed store leaves the old one in place.
    SecretValue* secret =
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "application/octet-stream");
    const std::string label = service + " (" + account + ")";
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr,
                                          &error, "service", service.c_str(), "account", account.c_str(), nullptr);
    secret_value_unref(secret);
    return !consume(error) && stored;
}

bool SecretServiceKeychain::remove(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    // Answers false without an error when there was nothing to remove.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    return !consume(error);
}

}  // namespace tandro
