/*
 * Maps symbol names to icon font code points through a constant array. `glyph` relies on `find`,
 * which searches by halves and so depends on the order of the names; a check at compile time stops
 * the build if that order is broken. The array lives for the whole run, so the pointers and spans
 * handed out stay valid.
 */
#include "core/design/symbol_table.h"

#include <algorithm>
#include <array>

namespace tandro {

namespace {

// Sorted by symbol name (find() searches it by halves).
constexpr std::array<SymbolTable::Entry, 53> kEntries{{
    {"ant", "bug_report", 0xe868},
    {"arrow.right.circle", "arrow_circle_right", 0xeaaa},
    {"arrow.up.circle.fill", "arrow_circle_up", 0xf182},
    {"bell", "notifications_none", 0xe7f5},
    {"bookmark.fill", "bookmark", 0xe866},
    {"bubble.left.and.bubble.right", "forum", 0xe0bf},
    {"calendar", "calendar_today", 0xe935},
    {"checkmark", "check", 0xe5ca},
    {"checkmark.circle.fill", "check_circle", 0xe86c},
    {"checkmark.seal.fill", "verified", 0xef76},
    {"checkmark.shield.fill", "verified_user", 0xe8e8},
    {"chevron.right", "chevron_right", 0xe5cc},
    {"clock", "schedule", 0xe8b5},
    {"doc", "insert_drive_file", 0xe24d},
    {"doc.fill", "description", 0xe873},
    {"doc.on.doc", "content_copy", 0xe14d},
    {"doc.text", "article", 0xef42},
    {"ellipsis.circle", "pending", 0xef64},
    {"envelope", "mail_outline", 0xe0e1},
    {"envelope.badge.checkmark", "mark_email_read", 0xf18c},
    {"folder", "folder", 0xe2c7},
    {"gear", "settings", 0xe8b8},
    {"heart", "favorite_border", 0xe87e},
    {"info.circle", "info_outline", 0xe88f},
    {"keyboard", "keyboard", 0xe312},
    {"lightbulb", "lightbulb_outline", 0xe90f},
    {"link", "link", 0xe157},
    {"list.bullet.rectangle", "list_alt", 0xe0ee},
    {"lock.fill", "lock", 0xe897},
    {"lock.shield", "security", 0xe32a},
    {"magnifyingglass", "search", 0xe8b6},
    {"mic", "mic_none", 0xe02a},
    {"mic.badge.plus", "keyboard_voice", 0xe31d},
    {"mic.circle", "mic_external_on", 0xef5a},
    {"mic.fill", "mic", 0xe029},
    {"mic.slash", "mic_off", 0xe02b},
    {"paperplane.fill", "send", 0xe163},
    {"pause.fill", "pause", 0xe034},
    {"pencil", "edit", 0xe3c9},
    {"person.2", "group", 0xe7ef},
    {"person.circle", "account_circle", 0xe853},
    {"person.fill", "person", 0xe7fd},
    {"person.wave.2", "record_voice_over", 0xe91f},
    {"play.fill", "play_arrow", 0xe037},
    {"plus", "add", 0xe145},
    {"sparkles", "auto_awesome", 0xe65f},
    {"stop.fill", "stop", 0xe047},
    {"text.alignleft", "format_align_left", 0xe236},
    {"trash", "delete_outline", 0xe92e},
    {"waveform", "graphic_eq", 0xe1b8},
    {"waveform.badge.microphone", "settings_voice", 0xe8c8},
    {"xmark", "close", 0xe5cd},
    {"xmark.circle.fill", "cancel", 0xe5c9},
}};

// Compares each name with the one before by strict less-than, so a duplicate fails as well as a
// misplaced name. The order goes by character value: a name comes before its own extensions, as
// "doc" before "doc.fill", and digits come before letters, as "person.2" before "person.circle".
constexpr bool isSorted() {
    for (std::size_t i = 1; i < kEntries.size(); ++i) {
        if (!(kEntries[i - 1].symbol < kEntries[i].symbol)) return false;
    }
    return true;
}
// A new entry also needs the array's size raised. Too small a size does not compile, and too large
// a one leaves an empty name at the end, which fails this check.
static_assert(isSorted(), "symbol table must stay sorted by name");

}  // namespace

std::span<const SymbolTable::Entry> SymbolTable::entries() {
    return kEntries;
}

const SymbolTable::Entry* SymbolTable::find(std::string_view symbol) {
    auto it = std::lower_bound(kEntries.begin(), kEntries.end(), symbol,
                               [](const Entry& entry, std::string_view name) { return entry.symbol < name; });
    // The search stops at the first name not less than the one asked for, which may be a different
    // one: "doc.zip" lands on "ellipsis.circle". Only the equality test makes it a match, and the
    // end must be ruled out before the entry is read.
    if (it == kEntries.end() || it->symbol != symbol) return nullptr;
    return &*it;
}

// An empty optional stands for an unknown name, so no code point has to serve as a marker.
std::optional<char16_t> SymbolTable::glyph(std::string_view symbol) {
    if (const Entry* entry = find(symbol)) return entry->codepoint;
    return std::nullopt;
}

}  // namespace tandro
