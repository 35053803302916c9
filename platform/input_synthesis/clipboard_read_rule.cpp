#include "platform/input_synthesis/clipboard_read_rule.h"

#include <array>

namespace tandro {

std::span<const std::string_view> offeredTextTargetNames() {
    static constexpr std::array<std::string_view, 5> names = {"UTF8_STRING", "STRING", "TEXT", "text/plain",
                                                              "text/plain;charset=utf-8"};
    return names;
}

std::optional<ClipboardReader> ClipboardReadRule::classify(bool textTarget, std::uint32_t requestor,
                                                            unsigned long targetWindow,
                                                            std::uint32_t managerOwner) const {
    // The list of formats, a request that is no read of the data (TIMESTAMP, MULTIPLE,
    // SAVE_TARGETS) or a format not offered: nobody has the text yet.
    if (!textTarget) return std::nullopt;
    // A clipboard manager copies every new offer for itself: no paste into anything.
    if (managerOwner != 0 && sameClient(managerOwner, requestor)) return std::nullopt;
    if (targetWindow == 0 || sameClient(static_cast<std::uint32_t>(targetWindow), requestor)) {
        return ClipboardReader::target;
    }
    return ClipboardReader::otherClient;
}

}  // namespace tandro
