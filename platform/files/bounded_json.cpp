#include "platform/files/bounded_json.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace tandro {

nlohmann::json parseBoundedJson(std::string_view text, std::size_t maxBytes, int maxDepth) {
    if (text.size() > maxBytes) {
        throw BoundedJsonError("it is " + std::to_string(text.size()) + " bytes long, more than the " +
                               std::to_string(maxBytes) + " allowed");
    }
    using Event = nlohmann::json::parse_event_t;
    const auto limitDepth = [maxDepth](int depth, Event event, nlohmann::json&) {
        // `depth` counts the containers already open around the one starting here.
        if ((event == Event::object_start || event == Event::array_start) && depth >= maxDepth) {
            throw BoundedJsonError("it is nested more than " + std::to_string(maxDepth) + " levels deep");
        }
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), limitDepth);
    } catch (const nlohmann::json::exception& error) {
        throw BoundedJsonError(std::string("it is not valid JSON (") + error.what() + ")");
    }
}

nlohmann::json parseBoundedJsonOrDiscarded(std::string_view text, std::size_t maxBytes, int maxDepth) {
    try {
        return parseBoundedJson(text, maxBytes, maxDepth);
    } catch (const BoundedJsonError&) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

std::string readFileUpTo(const std::filesystem::path& file, std::size_t maxBytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "cannot open " + file.string());
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(file, sizeError);
    const std::size_t wanted = sizeError ? maxBytes + 1 : static_cast<std::size_t>(std::min<std::uintmax_t>(size, maxBytes) + 1);
    std::string text(wanted, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot read " + file.string());
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

nlohmann::json readBoundedJsonFile(const std::filesystem::path& file, std::size_t maxBytes, int maxDepth) {
    return parseBoundedJson(readFileUpTo(file, maxBytes), maxBytes, maxDepth);
}

}  // namespace tandro
