#include "account/backend_root.h"

#include <cstdlib>

namespace tandro {

std::string backendRoot() {
    std::string root = TANDRO_BACKEND_ROOT_DEFAULT;
    if (const char* override = std::getenv("TANDRO_BACKEND_ROOT"); override != nullptr && *override != '\0') {
        root = override;
    }
    // Paths are appended with their own leading slash.
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

std::string backendUrl(std::string_view path) { return backendRoot() + std::string(path); }

}  // namespace tandro
