#include "dictation/filler_removal.h"

#include <gtest/gtest.h>

namespace tandro {
namespace {

struct CleanUpCase {
    const char* input;
    const char* expected;
};

class RemoveFillersTable : public ::testing::TestWithParam<CleanUpCase> {};

TEST_P(RemoveFillersTable, CleansTheText) {
    EXPECT_EQ(removeFillers(GetParam().input), GetParam().expected) << "input: " << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveFillersTable,
    ::testing::Values(
        // hesitation words, with the comma right after them and the space that follows
        CleanUpCase{"uh, so we um should go", "so we should go"},
        CleanUpCase{"uh-huh, that works", "that works"},
        CleanUpCase{"Umm I think hmmm we err agree ahh", "I think we agree"},
        CleanUpCase{"hm, UH, okay", "okay"},
        CleanUpCase{"So, uh , yes", "So, , yes"},
        // words that merely contain a filler stay
        CleanUpCase{"the umbrella is here", "the umbrella is here"},
        CleanUpCase{"her error was ahead", "her error was ahead"},
        // stutters
        CleanUpCase{"I I think the the plan is is fine", "I think the plan is fine"},
        CleanUpCase{"The the THE end", "The end"},
        CleanUpCase{"That that's it", "That's it"},
        CleanUpCase{"no no no no", "no"},
        // cut-off words
        CleanUpCase{"We were go- going home", "We were going home"},
        // spaces: only runs of the space character collapse; ends are trimmed
        CleanUpCase{"a   b", "a b"},
        CleanUpCase{"line one\n\tline two", "line one\n\tline two"},
        CleanUpCase{"   ", ""},
        CleanUpCase{"  \n hello \t", "hello"},
        CleanUpCase{"", ""},
        CleanUpCase{"um, uh", ""},
        // letters beyond ASCII count as word characters
        CleanUpCase{"très très bien", "très bien"}));

}  // namespace
}  // namespace tandro
