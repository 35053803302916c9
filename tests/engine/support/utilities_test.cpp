/*
 * Pins down the edge cases of the small helpers for lists, rounding, paths, glob filters and text
 * breaks, along with one error type and the processor count. Each test calls free functions or
 * static members with literal inputs and shares no state with the others. Only the path test
 * depends on its surroundings, namely the HOME variable and the current directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "engine/support/concurrency_utilities.h"
#include "engine/support/pellam_core_error.h"
#include "engine/support/utilities.h"

namespace murmelo {
namespace {

TEST(ChunkedTest, SplitsIntoGroupsWithTheRemainderLast) {
    struct Case { int count; int size; std::vector<std::size_t> sizes; };
    // An empty list yields no groups at all, while a group size of 0 yields one group holding
    // everything.
    for (const auto& c : std::vector<Case>{{10, 4, {4, 4, 2}}, {8, 4, {4, 4}}, {0, 4, {}}, {3, 0, {3}}}) {
        std::vector<int> items(static_cast<std::size_t>(c.count));
        for (int i = 0; i < c.count; ++i) items[static_cast<std::size_t>(i)] = i;
        auto groups = chunked(items, c.size);
        std::vector<std::size_t> sizes;
        std::vector<int> joined;
        for (auto& g : groups) {
            sizes.push_back(g.size());
            joined.insert(joined.end(), g.begin(), g.end());
        }
        EXPECT_EQ(sizes, c.sizes) << c.count << "/" << c.size;
        // Joining the groups again must restore the input, which catches lost, repeated or
        // reordered items that the sizes alone would miss.
        EXPECT_EQ(joined, items);
    }
}

TEST(RemovingDuplicatesTest, KeepsFirstOccurrences) {
    EXPECT_EQ(removingDuplicates(std::vector<std::string>{"a", "b", "a", "c", "b"}),
              (std::vector<std::string>{"a", "b", "c"}));
}

TEST(RoundedToPlacesTest, RoundsHalvesAwayFromZero) {
    struct Case { float value; int places; float expected; };
    // 0.125, 0.5 and 2.5 are exact in binary, so these are true ties; rounding halves to even
    // would give 0.12, 0 and -2.
    for (const auto& c : std::vector<Case>{{0.125f, 2, 0.13f}, {-0.125f, 2, -0.13f}, {2.345f, 2, 2.35f},
                                           {0.5f, 0, 1.0f}, {-2.5f, 0, -3.0f}, {1.234f, 1, 1.2f}}) {
        EXPECT_FLOAT_EQ(roundedToPlaces(c.value, c.places), c.expected) << c.value << " @" << c.places;
    }
}

TEST(TrimmingTrailingTest, RemovesAtMostCount) {
    EXPECT_EQ(trimmingTrailing("models//", '/', 1), "models/");
    EXPECT_EQ(trimmingTrailing("models", '/', 1), "models");
    // The count is an upper limit: five removals are allowed, but trimming ends at the first other
    // character after three.
    EXPECT_EQ(trimmingTrailing("a///", '/', 5), "a");
    EXPECT_EQ(trimmingTrailing("a/", '/', 0), "a/");
    EXPECT_EQ(trimmingTrailing("", '/', 1), "");
}

TEST(ResolveAbsolutePathTest, ExpandsHomeAndAnchorsRelativePaths) {
    const char* home = std::getenv("HOME");
    // Stops here when HOME is unset, because building a std::string from a null pointer below is
    // undefined.
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(resolveAbsolutePath("/tmp/x"), "/tmp/x");
    EXPECT_EQ(resolveAbsolutePath("~/x"), std::string(home) + "/x");
    EXPECT_EQ(resolveAbsolutePath("a/b"), std::filesystem::current_path().string() + "/a/b");
    // The path is anchored but not normalised, so "." and ".." stay in the result.
    EXPECT_EQ(resolveAbsolutePath("./a/../b"), std::filesystem::current_path().string() + "/./a/../b");
}

TEST(FilterByGlobTest, UsesFnmatchWithoutFlags) {
    const std::vector<std::string> files{"openai_whisper-tiny/config.json", "config.json", ".hidden.json",
                                         "a/b.txt", "x*y"};
    EXPECT_EQ(filterByGlob(files, "*config.json"),
              (std::vector<std::string>{"openai_whisper-tiny/config.json", "config.json"}));
    // Without flags, a star also matches slashes and a leading dot, so nested and hidden files are
    // both found.
    EXPECT_EQ(filterByGlob(files, "*.json"),
              (std::vector<std::string>{"openai_whisper-tiny/config.json", "config.json", ".hidden.json"}));
    EXPECT_EQ(filterByGlob(files, "a?b.txt"), (std::vector<std::string>{"a/b.txt"}));
    // The pattern is x\*y after C++ escaping, and the backslash makes the star match only a
    // literal star.
    EXPECT_EQ(filterByGlob(files, "x\\*y"), (std::vector<std::string>{"x*y"}));
}

TEST(PrefixThroughLastBreakTest, FallsBackFromSentenceToClauseToSpace) {
    auto words = [](const std::string& text) {
        std::istringstream stream(text);
        std::size_t n = 0;
        for (std::string w; stream >> w;) ++n;
        return n;
    };
    EXPECT_EQ(prefixThroughLastBreak("Hello there. How are", 2, words), "Hello there.");
    // The sentence break leaves two words, below the minimum of three, so the last space decides.
    EXPECT_EQ(prefixThroughLastBreak("Hello there. How are", 3, words), "Hello there. How");
    // The dash is a word of its own to this counter, so the prefix through it reaches exactly
    // three.
    EXPECT_EQ(prefixThroughLastBreak("one, two \xE2\x80\x93 three four", 3, words), "one, two \xE2\x80\x93");
    EXPECT_EQ(prefixThroughLastBreak("single", 1, words), std::nullopt);
    // A space is there, but no prefix can reach five words, so the answer is nullopt.
    EXPECT_EQ(prefixThroughLastBreak("a b", 5, words), std::nullopt);
}

TEST(SupportErrorTest, InvalidConfigurationDescribesItself) {
    auto error = PellamCoreError::invalidConfiguration("Cannot load in state: loading");
    EXPECT_EQ(error.kind(), PellamCoreError::Kind::invalidConfiguration);
    EXPECT_STREQ(error.what(), "Cannot load in state: loading");
    EXPECT_GE(ConcurrencyUtilities::activeProcessorCount(), 1);
}

}  // namespace
}  // namespace murmelo
