#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tandro {

// The names under which a pasted text is offered on the clipboard: a conversion to any of them,
// answered, hands the text over.
std::span<const std::string_view> offeredTextTargetNames();

// What the X server tells of the window that asks for a selection.
struct ClipboardRequestor {
    // The window the answer is written to.
    std::uint32_t window = 0;
    // Its parents, nearest first, up to (not including) the root window.
    std::vector<std::uint32_t> ancestors;
    // The _NET_WM_PID of the window or of its nearest parent that has one; 0 when none says.
    int processId = 0;
};

// Whose read a selection request is. Plain logic, no display.
struct ClipboardReadRule {
    // The bits of a window id that tell windows of one client apart (the server's resource-id
    // mask); the other bits name the client.
    std::uint32_t resourceMask = 0;

    // Whether two windows belong to the same client.
    bool sameClient(std::uint32_t a, std::uint32_t b) const { return (a & ~resourceMask) == (b & ~resourceMask); }
    // Whether `requestor` is the clipboard manager, owner of CLIPBOARD_MANAGER through
    // `managerOwner` (0: none), whose copies of every offer are no reads.
    bool isManager(std::uint32_t requestor, std::uint32_t managerOwner) const {
        return managerOwner != 0 && sameClient(managerOwner, requestor);
    }
    // Whether the request comes from the application with the top-level window `targetWindow`
    // and process `targetProcess`: a window of the same client, a window inside the top-level, or
    // a window of the same process. An application not known (both 0) is any requestor.
    bool comesFrom(const ClipboardRequestor& requestor, unsigned long targetWindow, int targetProcess) const;
};

}  // namespace tandro
