// The bounded JSON reader against the library's own parse of the same bytes:
// it accepts exactly the texts the library accepts that keep within the depth
// limit, gives the same value, and every refusal's text stays short.
#include "platform/files/bounded_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The deepest nesting of a parsed value, walked without recursion.
int depthOf(const nlohmann::json& root) {
    int deepest = 0;
    std::vector<std::pair<const nlohmann::json*, int>> open{{&root, 0}};
    while (!open.empty()) {
        const auto [value, depth] = open.back();
        open.pop_back();
        if (!value->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *value) open.emplace_back(&child, depth + 1);
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr int kDepth = 8;  // low, so that the limit is met often
    nlohmann::json bounded;
    bool accepted = true;
    try {
        bounded = tandro::parseBoundedJson(text, 1 << 20, kDepth);
    } catch (const tandro::BoundedJsonError& error) {
        accepted = false;
        if (std::string_view(error.what()).size() > 400) std::abort();
    }
    // The library's own parse, which knows no depth limit.
    const nlohmann::json plain = nlohmann::json::parse(text, nullptr, false);
    const bool plainAccepted = !plain.is_discarded() && depthOf(plain) <= kDepth;
    if (accepted != plainAccepted) std::abort();
    if (accepted && bounded != plain) std::abort();
    return 0;
}
