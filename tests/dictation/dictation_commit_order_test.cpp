/*
 * Checks that dictated texts come out in the order their sessions began, whatever order they
 * arrive in. A small step language drives one order object per table case: sessions are registered
 * first, then texts are settled, and each settle returns the commits it released. The last test
 * uses the object directly, to see which sessions are still awaited and that each commit keeps its
 * own target application.
 */
#include "dictation/dictation_commit_order.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandro {
namespace {

using ::testing::ElementsAre;

// One step of a table: a session begins ("+N"), or gives its text ("N=text"; "N=" for none).
struct OrderCase {
    const char* name;
    std::vector<std::string> steps;
    // What is due after each step, "N:text" joined by spaces.
    std::vector<std::string> due;
};

class CommitOrderTable : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CommitOrderTable, TextsAreDueInTheOrderTheirSessionsBegan) {
    DictationCommitOrder order;
    std::vector<std::string> due;
    for (const std::string& step : GetParam().steps) {
        if (step[0] == '+') {
            // Beginning a session releases nothing, so an empty string is recorded to keep `due`
            // aligned with `steps`, index by index.
            order.began(std::stoll(step.substr(1)));
            due.emplace_back();
            continue;
        }
        // "3=c" splits at index 1 into session 3 and text "c"; "1=" gives an empty text, which
        // stands for a session that ended without words.
        const auto equals = step.find('=');
        DictationCommitOrder::Commit commit;
        commit.session = std::stoll(step.substr(0, equals));
        commit.text = step.substr(equals + 1);
        std::string now;
        for (const auto& c : order.settle(commit)) {
            if (!now.empty()) now += ' ';
            now += std::to_string(c.session) + ":" + c.text;
        }
        due.push_back(now);
    }
    EXPECT_EQ(due, GetParam().due);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, CommitOrderTable,
    ::testing::Values(
        OrderCase{"OneSessionIsDueAtOnce", {"+1", "1=a"}, {"", "1:a"}},
        OrderCase{"ALaterTextWaitsForTheEarlierOne", {"+1", "+2", "2=b", "1=a"}, {"", "", "", "1:a 2:b"}},
        OrderCase{"AnEarlierSessionWithoutTextReleasesTheLaterOnes",
                  {"+1", "+2", "+3", "3=c", "2=b", "1="}, {"", "", "", "", "", "2:b 3:c"}},
        OrderCase{"AMiddleSessionHoldsBackOnlyWhatCameAfterIt",
                  {"+1", "+2", "+3", "1=a", "3=c", "2=b"}, {"", "", "", "1:a", "", "2:b 3:c"}},
        OrderCase{"ASecondTextOfASessionOrOneOfASessionNeverBegunChangesNothing",
                  {"+1", "1=a", "1=again", "7=x", "+2", "2=b"}, {"", "1:a", "", "", "", "2:b"}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(DictationCommitOrderTest, TellsWhichSessionsAreAwaitedAndKeepsEachTarget) {
    DictationCommitOrder order;
    order.began(4);
    order.began(5);
    EXPECT_TRUE(order.awaits(4));
    EXPECT_FALSE(order.awaits(6));
    EXPECT_THAT(order.awaited(), ElementsAre(4, 5));
    DictationCommitOrder::Commit later{5, "later", nullptr, RunningApplication{2, 0x20, "two", "", ""}};
    // Session 5 has given its text, so it is no longer awaited, yet its commit is held until
    // session 4 settles.
    EXPECT_TRUE(order.settle(later).empty());
    EXPECT_THAT(order.awaited(), ElementsAre(4));
    const auto due = order.settle({4, "earlier", nullptr, RunningApplication{1, 0x10, "one", "", ""}});
    // An assertion that stops the test, because the next lines index into `due`.
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].app->bundleIdentifier, "one");
    EXPECT_EQ(due[1].app->bundleIdentifier, "two");
    EXPECT_TRUE(order.awaited().empty());
}

}  // namespace
}  // namespace tandro
