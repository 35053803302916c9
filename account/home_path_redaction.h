#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tandro {

// Takes paths inside the user's home folder out of texts that leave this
// computer (crash reports): such a path may name a meeting folder, and with it
// a meeting's title and date, or the user's name. Each path is replaced whole
// by a placeholder. Where a path ends cannot be told from free text (folder
// names hold blanks, colons, quotes and brackets), so it ends at the last
// closing mark on its line of a bracket or quote opened right before it, and
// otherwise at the end of the line: rather too much is taken than too little.
class HomePathRedaction {
public:
    static constexpr const char* kPlaceholder = "<path in home folder>";

    // `homeFolders`: the home folder as written and as resolved (they differ
    // when it lies behind a symbolic link). The root and empty paths are left
    // out: they would take every path.
    explicit HomePathRedaction(const std::vector<std::filesystem::path>& homeFolders);
    // The user's home folder ($HOME, else the password database) and its resolved form.
    static std::vector<std::filesystem::path> userHomeFolders();

    // `text` with every path inside a home folder replaced.
    std::string redact(std::string_view text) const;
    // A call-stack line ("module(symbol+offset) [address]"): a module inside
    // a home folder is replaced, its symbol and address are kept.
    std::string redactFrame(std::string_view frame) const;

private:
    // Longest first, so that a folder inside another is matched whole.
    std::vector<std::string> folders_;
};

}  // namespace tandro
