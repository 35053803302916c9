#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace murmelo {

// Consecutive groups of `size` elements from the start; the last group holds the remainder.
// A size of 0 or less gives one group with everything (or nothing for an empty list).
template <typename T>
std::vector<std::vector<T>> chunked(const std::vector<T>& items, std::ptrdiff_t size) {
    std::vector<std::vector<T>> groups;
    if (items.empty()) return groups;
    const std::size_t step = size > 0 ? static_cast<std::size_t>(size) : items.size();
    for (std::size_t start = 0; start < items.size(); start += step) {
        const std::size_t end = std::min(start + step, items.size());
        groups.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(start),
                            items.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return groups;
}

// The elements in input order, each at its first occurrence only.
template <typename T>
std::vector<T> removingDuplicates(const std::vector<T>& items) {
    std::unordered_set<T> seen;
    std::vector<T> result;
    for (const auto& item : items) {
        if (seen.insert(item).second) result.push_back(item);
    }
    return result;
}

// Rounds to `places` decimals in single precision, halves away from zero.
float roundedToPlaces(float value, int places);

// Expands a leading "~"; a relative path is appended to the current directory (no "." or ".."
// resolution).
std::string resolveAbsolutePath(const std::string& path);

// The elements matching the glob pattern under fnmatch(3) with no flags, in list order.
std::vector<std::string> filterByGlob(const std::vector<std::string>& items, const std::string& pattern);

// Removes up to `count` trailing occurrences of `character`.
std::string trimmingTrailing(std::string text, char character, int count);

// The text up to its last sentence mark, else its last clause mark, else its last space, as
// long as `measure` gives at least `minimum` for the trimmed candidate; nothing otherwise.
std::optional<std::string> prefixThroughLastBreak(const std::string& text, std::size_t minimum,
                                                  const std::function<std::size_t(const std::string&)>& measure);

}  // namespace murmelo
