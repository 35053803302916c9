/*
 * Escapes text byte by byte, leaving ASCII letters, digits and the caller's kept characters as
 * they are.
 */
#include "platform/http/percent_encoding.h"

namespace tandro {

std::string percentEncode(std::string_view text, std::string_view kept) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alphanumeric || kept.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble first: a space (0x20) becomes "%20". The unsigned loop variable keeps
            // both indexes within 0 to 15.
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace tandro
