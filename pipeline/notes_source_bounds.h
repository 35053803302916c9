#pragma once

#include "platform/http/http_request.h"

#include <chrono>
#include <cstddef>

namespace tandro {

// When a source of meeting notes (the backend's stream, the vendor's call) is given up. A source
// that keeps delivering is never cut for its length alone: it fails when nothing arrives for
// `idleLimit`, when it brings fewer than `minimumBytesPerSecond` over a whole `rateWindow`, and
// only past `overallCap` when it never ends. The HTTP client enforces all three on the request.
struct NotesSourceBounds {
    std::chrono::milliseconds idleLimit;
    std::size_t minimumBytesPerSecond;
    std::chrono::milliseconds rateWindow;
    std::chrono::milliseconds overallCap;

    void applyTo(HttpRequest& request) const {
        request.timeout = idleLimit;
        request.minimumBytesPerSecond = minimumBytesPerSecond;
        request.stallWindow = rateWindow;
        request.deadline = overallCap;
    }
};

}  // namespace tandro
