#include "platform/input_synthesis/clipboard_read_rule.h"

#include <algorithm>
#include <array>

namespace tandro {

std::span<const std::string_view> offeredTextTargetNames() {
    static constexpr std::array<std::string_view, 5> names = {"UTF8_STRING", "STRING", "TEXT", "text/plain",
                                                              "text/plain;charset=utf-8"};
    return names;
}

bool ClipboardReadRule::comesFrom(const ClipboardRequestor& requestor, unsigned long targetWindow,
                                  int targetProcess) const {
    if (targetWindow == 0 && targetProcess == 0) return true;
    if (targetWindow != 0) {
        const auto window = static_cast<std::uint32_t>(targetWindow);
        if (sameClient(window, requestor.window)) return true;
        // A toolkit that reads through a window inside the top-level one.
        if (std::find(requestor.ancestors.begin(), requestor.ancestors.end(), window) != requestor.ancestors.end()) {
            return true;
        }
    }
    // A process that keeps more than one connection to the server.
    return targetProcess != 0 && requestor.processId == targetProcess;
}

}  // namespace tandro
