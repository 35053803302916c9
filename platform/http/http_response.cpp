/*
 * Looks up a response header by a linear scan in received order, so the first of several
 * duplicates wins.
 */
#include "platform/http/http_response.h"

#include <algorithm>
#include <cctype>

namespace tandro {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    auto sameName = [name](const HttpHeader& header) {
        // The four-iterator form also compares lengths, so "Content" does not match "Content-Type"
        // and neither range is overrun.
        return std::equal(header.name.begin(), header.name.end(), name.begin(), name.end(),
                          [](char a, char b) {
                              return std::tolower(static_cast<unsigned char>(a)) ==
                                     std::tolower(static_cast<unsigned char>(b));
                          });
    };
    auto found = std::find_if(headers.begin(), headers.end(), sameName);
    if (found == headers.end()) return std::nullopt;
    return found->value;
}

}  // namespace tandro
