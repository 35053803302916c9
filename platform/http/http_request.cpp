/*
 * Decides by name alone whether a header counts as a credential, working on a lowercased copy.
 */
#include "platform/http/http_request.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace tandro {

bool isCredentialHeader(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "authorization" || lower == "proxy-authorization" || lower == "cookie") return true;
    static constexpr std::array<std::string_view, 4> kSecretWords = {"key", "token", "secret", "password"};
    // A substring match anywhere in the name is enough, so "Idempotency-Key" counts too, because
    // its lowercased form contains "key".
    return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                       [&lower](std::string_view word) { return lower.find(word) != std::string::npos; });
}

}  // namespace tandro
