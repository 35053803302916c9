#pragma once

#include <string>
#include <string_view>

namespace tandro {

// The base URL of the product's backend (scheme and host, no trailing slash).
// It is fixed when the application is built; the environment variable
// TANDRO_BACKEND_ROOT replaces it, for tests and self-hosted backends.
std::string backendRoot();

// The address of one backend endpoint: the root followed by `path` as text.
std::string backendUrl(std::string_view path);

}  // namespace tandro
