/*
 * Shortens text and JSON values for messages, naming containers instead of writing them out.
 */
#include "platform/files/json_excerpt.h"

namespace tandro {

std::string textExcerpt(const std::string& text, std::size_t maxChars) {
    if (text.size() <= maxChars) return text;
    // "abcé" has 5 bytes; cut to 4, the end falls on the second byte of "é", steps back to 3 and
    // gives "abc...".
    std::size_t end = maxChars;
    // Never end inside a UTF-8 sequence: step back over continuation bytes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "...";
}

std::string jsonExcerpt(const nlohmann::json& value, std::size_t maxChars) {
    if (value.is_array()) return "an array";
    if (value.is_object()) return "an object";
    if (value.is_binary()) return "binary data";
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // Invalid UTF-8 is replaced here, where a plain dump would throw.
        return nlohmann::json(textExcerpt(text, maxChars)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return textExcerpt(value.dump(), maxChars);
}

}  // namespace tandro
