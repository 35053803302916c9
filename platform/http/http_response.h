#pragma once

#include "platform/http/http_request.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandro {

// The answer to a request: status, headers of the final response (after any
// redirect) in the order received, and the body (empty for streamed requests).
struct HttpResponse {
    int status = 0;
    std::vector<HttpHeader> headers;
    std::string body;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

}  // namespace tandro
