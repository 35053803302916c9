/*
 * Feeds an OwnKeystrokeMatcher timed rows of events and checks, for each key seen, whether it
 * counts as posted by this process or as the user's. A row either announces a batch of posted keys
 * through expect or asks take about one key. Times are offsets from a made-up start, so nothing
 * waits, even for the rows seconds apart. One matcher lives through all the rows of a case, so an
 * answer depends on the rows before it and their order matters.
 */
#include "platform/key_events/own_keystroke_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandro {
namespace {

using namespace std::chrono_literals;

constexpr int controlL = 37;
// Differs from the left Control's code, so a press of this key is the user's even while a posted
// left Control is still awaited.
constexpr int controlR = 105;
constexpr int v = 55;
constexpr int backSpace = 22;

// A paste's Ctrl+V as the input synthesis posts it.
const std::vector<PostedKey> controlV{{controlL, true}, {v, true}, {v, false}, {controlL, false}};

// When `posted` is not empty, `key` and `own` are ignored, which is why announcing rows give `key`
// as {}.
struct Event {
    std::chrono::milliseconds at;
    // Posted by this process (announced) when not empty; else `key` is seen.
    std::vector<PostedKey> posted;
    PostedKey key;
    bool own = false;  // what the matcher should answer for the key seen
};

struct MatcherCase {
    const char* name;
    std::vector<Event> events;
};

class OwnKeystrokeMatcherTable : public ::testing::TestWithParam<MatcherCase> {};

TEST_P(OwnKeystrokeMatcherTable, TellsPostedKeysFromTheUsers) {
    OwnKeystrokeMatcher matcher;
    // A fixed point an hour past the clock's epoch, so results do not depend on when the test
    // runs.
    const auto start = OwnKeystrokeMatcher::Clock::time_point{} + 1h;
    std::string answers;
    std::string expected;
    for (const Event& event : GetParam().events) {
        if (!event.posted.empty()) {
            matcher.expect(event.posted, start + event.at);
            continue;
        }
        // An announcement adds no letter, so the strings hold key rows only. In the release case
        // they read "uo": the early release is refused and leaves the posted press waiting for the
        // next row.
        answers += matcher.take(event.key, start + event.at) ? 'o' : 'u';
        expected += event.own ? 'o' : 'u';
    }
    // One letter per key seen: 'o' this process's own, 'u' the user's.
    EXPECT_EQ(answers, expected);
}

// The last case pins the bound as inclusive: a key seen exactly arrivalBound after its
// announcement is still own, one seen 1ms later is not. Each case's name becomes part of its
// test's name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Keys, OwnKeystrokeMatcherTable,
    ::testing::Values(
        MatcherCase{"PostedKeysAreOwnHoweverLateTheyCome",
                    {{0ms, controlV, {}},
                     {20s, {}, {controlL, true}, true},
                     {20s, {}, {v, true}, true},
                     {20s, {}, {v, false}, true},
                     {20s, {}, {controlL, false}, true}}},
        MatcherCase{"TheUsersKeysAroundAndBetweenThemAreTheUsers",
                    {{0ms, controlV, {}},
                     {300ms, {}, {controlR, true}, false},
                     {300ms, {}, {controlL, true}, true},
                     {310ms, {}, {backSpace, true}, false},
                     {320ms, {}, {v, true}, true},
                     {320ms, {}, {v, false}, true},
                     {320ms, {}, {controlL, false}, true},
                     {330ms, {}, {backSpace, false}, false},
                     {340ms, {}, {controlR, false}, false}}},
        MatcherCase{"EachPostedKeyIsTakenOnceAndTheUsersSameKeysAfterwardAreTheirs",
                    {{0ms, controlV, {}},
                     {10ms, {}, {controlL, true}, true},
                     {10ms, {}, {v, true}, true},
                     {10ms, {}, {v, false}, true},
                     {10ms, {}, {controlL, false}, true},
                     {900ms, {}, {controlL, true}, false},
                     {910ms, {}, {v, true}, false}}},
        MatcherCase{"AReleaseIsNotTakenForAPostedPress",
                    {{0ms, {{v, true}}, {}}, {5ms, {}, {v, false}, false}, {6ms, {}, {v, true}, true}}},
        MatcherCase{"TwoPastesAreBothExpected",
                    {{0ms, controlV, {}},
                     {5ms, controlV, {}},
                     {3s, {}, {controlL, true}, true},
                     {3s, {}, {v, true}, true},
                     {3s, {}, {v, false}, true},
                     {3s, {}, {controlL, false}, true},
                     {3s, {}, {controlL, true}, true},
                     {3s, {}, {v, true}, true},
                     {3s, {}, {v, false}, true},
                     {3s, {}, {controlL, false}, true},
                     {4s, {}, {controlL, true}, false}}},
        MatcherCase{"KeysThatNeverArriveAreGivenUpAfterTheBound",
                    {{0ms, controlV, {}},
                     {OwnKeystrokeMatcher::arrivalBound, {}, {controlL, true}, true},
                     {OwnKeystrokeMatcher::arrivalBound + 1ms, {}, {v, true}, false}}}),
    [](const ::testing::TestParamInfo<MatcherCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandro
