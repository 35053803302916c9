/*
 * Small helpers for rounding, paths, glob filtering and cutting text, none of which keeps changing
 * state between calls. Path resolution expands a leading tilde first and only then decides whether
 * the current directory must be put in front. Text cutting tries sentence marks, then clause
 * marks, then a space, and lets the caller's measure accept or reject each trimmed candidate.
 */
#include "engine/support/utilities.h"

#include "platform/files/user_folders.h"

#include <fnmatch.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace murmelo {

float roundedToPlaces(float value, int places) {
    const float scale = std::pow(10.0f, static_cast<float>(places));
    const float product = value * scale;
    // The constant is the float just below 0.5: adding 0.5 to a product of 0.49999997 would round
    // up to 1.0 and truncate to 1 instead of 0. Exact halves still move outward, since the sum
    // rounds to the next integer: 1.25 to one place gives 12.5, then 13, then 1.3.
    const float rounded = std::trunc(product + std::copysign(0.49999997f, product));
    return rounded / scale;
}

namespace {

std::string homeFolder() { return tandro::homeFolder().value_or("/").string(); }

std::string expandTilde(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    if (path.size() == 1 || path[1] == '/') return homeFolder() + path.substr(1);
    // "~user/..." names another user's home folder.
    const auto slash = path.find('/');
    // For "~guest/a" the slash is at 6, so the name is "guest" and "/a" is appended to that user's
    // folder. An unknown user leaves the path unchanged.
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    if (const passwd* entry = getpwnam(user.c_str()); entry && entry->pw_dir) {
        return std::string(entry->pw_dir) + (slash == std::string::npos ? "" : path.substr(slash));
    }
    return path;
}

std::string trimWhitespace(const std::string& text) {
    const char* space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// Byte index just past the last occurrence of any of the marks, or npos.
std::size_t endOfLastMark(const std::string& text, const std::vector<std::string_view>& marks) {
    std::size_t best = std::string::npos;
    for (auto mark : marks) {
        const auto at = text.rfind(mark);
        if (at == std::string::npos) continue;
        // Measuring to the end of the mark keeps all three bytes of the en dash in the cut text.
        const std::size_t end = at + mark.size();
        if (best == std::string::npos || end > best) best = end;
    }
    return best;
}

}  // namespace

std::string resolveAbsolutePath(const std::string& path) {
    const std::string expanded = expandTilde(path);
    if (!expanded.empty() && expanded[0] == '/') return expanded;
    std::string base = std::filesystem::current_path().string();
    if (expanded.empty()) return base;
    // The root folder already ends in a slash, so this avoids "//name".
    if (base.empty() || base.back() != '/') base += '/';
    return base + expanded;
}

std::vector<std::string> filterByGlob(const std::vector<std::string>& items, const std::string& pattern) {
    std::vector<std::string> matches;
    for (const auto& item : items) {
        if (fnmatch(pattern.c_str(), item.c_str(), 0) == 0) matches.push_back(item);
    }
    return matches;
}

std::string trimmingTrailing(std::string text, char character, int count) {
    // A count of 0 or less removes nothing; "a---" with '-' and 2 becomes "a-".
    for (int removed = 0; removed < count && !text.empty() && text.back() == character; ++removed) {
        text.pop_back();
    }
    return text;
}

std::optional<std::string> prefixThroughLastBreak(const std::string& text, std::size_t minimum,
                                                  const std::function<std::size_t(const std::string&)>& measure) {
    static const std::vector<std::string_view> sentenceMarks{".", "!", "?", "\n"};
    static const std::vector<std::string_view> clauseMarks{",", ";", ":", "-", "\xE2\x80\x93"};
    for (const auto* marks : {&sentenceMarks, &clauseMarks}) {
        const auto end = endOfLastMark(text, *marks);
        if (end == std::string::npos) continue;
        std::string candidate = trimWhitespace(text.substr(0, end));
        // Only the last mark of each group is tried. With length as the measure, "Hello there. And
        // then, well" gives "Hello there." (12) for a minimum of 5, but for 15 that is too short
        // and the clause pass returns "Hello there. And then," (22).
        if (measure(candidate) >= minimum) return candidate;
    }
    if (const auto space = text.rfind(' '); space != std::string::npos) {
        std::string candidate = trimWhitespace(text.substr(0, space));
        if (measure(candidate) >= minimum) return candidate;
    }
    return std::nullopt;
}

}  // namespace murmelo
