#pragma once

#include "platform/input_synthesis/clipboard_reads.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tandro {

// The names under which a pasted text is offered on the clipboard: a conversion to any of them,
// answered, hands the text over.
std::span<const std::string_view> offeredTextTargetNames();

// Which read a selection request is, from what the X server tells of it. Plain logic, no display.
struct ClipboardReadRule {
    // The bits of a window id that tell windows of one client apart (the server's resource-id
    // mask); the other bits name the client.
    std::uint32_t resourceMask = 0;

    // A request for `textTarget` (a text name offered) from window `requestor`, while the paste
    // went to `targetWindow` (0: not known) and `managerOwner` owns CLIPBOARD_MANAGER (0: none).
    // None for anything that is no read of the text or is the manager's copy.
    std::optional<ClipboardReader> classify(bool textTarget, std::uint32_t requestor, unsigned long targetWindow,
                                            std::uint32_t managerOwner) const;
    // Whether two windows belong to the same client.
    bool sameClient(std::uint32_t a, std::uint32_t b) const { return (a & ~resourceMask) == (b & ~resourceMask); }
};

}  // namespace tandro
