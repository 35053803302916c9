#pragma once

#include <string>

namespace tandro {

// The base URL of the language-model vendor's messages service (scheme and
// host, no trailing slash). It is fixed when the application is built; the
// environment variable TANDRO_VENDOR_ROOT replaces it, for tests and
// self-hosted gateways.
std::string vendorRoot();

}  // namespace tandro
