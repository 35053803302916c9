#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tandro {

// The system symbols the views name ("checkmark.circle.fill", "mic.slash", ...),
// each drawn with one glyph of the Material Design icon font. Pure data: no Qt.
class SymbolTable {
public:
    struct Entry {
        std::string_view symbol;    // the name the views use
        std::string_view material;  // the icon font's own name for the glyph
        char16_t codepoint;         // the glyph in the icon font
    };

    SymbolTable() = delete;

    // Every known symbol, sorted by name.
    static std::span<const Entry> entries();

    // The glyph for `symbol`, nothing for a name the table does not know.
    static std::optional<char16_t> glyph(std::string_view symbol);
    static const Entry* find(std::string_view symbol);
};

}  // namespace tandro
