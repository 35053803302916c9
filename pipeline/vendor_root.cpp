#include "pipeline/vendor_root.h"

#include <cstdlib>

namespace tandro {

std::string vendorRoot() {
    std::string root = TANDRO_VENDOR_ROOT_DEFAULT;
    if (const char* override = std::getenv("TANDRO_VENDOR_ROOT"); override != nullptr && *override != '\0') {
        root = override;
    }
    // Paths are appended with their own leading slash.
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

}  // namespace tandro
