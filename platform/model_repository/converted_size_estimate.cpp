#include "platform/model_repository/converted_size_estimate.h"

#include <nlohmann/json.hpp>

namespace tandro {

std::optional<std::uint64_t> ConvertedSizeEstimate::headerLength(std::string_view firstBytes) {
    if (firstBytes.size() < 8) return std::nullopt;
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(firstBytes[static_cast<std::size_t>(i)]);
    if (length < 2 || length > kMaxHeaderBytes) return std::nullopt;
    return length;
}

std::optional<std::uint64_t> ConvertedSizeEstimate::convertedBytes(std::string_view headerJson) {
    const auto header = nlohmann::json::parse(headerJson, nullptr, /*allow_exceptions*/ false);
    if (!header.is_object()) return std::nullopt;
    std::uint64_t total = 0;
    for (const auto& [name, tensor] : header.items()) {
        if (name == "__metadata__") continue;
        if (!tensor.is_object()) return std::nullopt;
        const auto shape = tensor.find("shape");
        if (shape == tensor.end() || !shape->is_array()) return std::nullopt;
        std::uint64_t elements = 1;
        for (const auto& size : *shape) {
            if (!size.is_number_unsigned()) return std::nullopt;
            if (__builtin_mul_overflow(elements, size.get<std::uint64_t>(), &elements)) return std::nullopt;
        }
        const std::uint64_t width = shape->size() >= 2 ? 2 : 4;
        std::uint64_t bytes = 0;
        if (__builtin_mul_overflow(elements, width, &bytes) || __builtin_add_overflow(total, bytes, &total)) {
            return std::nullopt;
        }
    }
    return total;
}

}  // namespace tandro
