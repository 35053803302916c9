/*
 * Plays short sequences of focus events into a fresh FocusLoan and checks the stage and user
 * window it ends with. Focus news comes in two forms, a window being entered and the active window
 * being seen, and the two may disagree for a while. The table therefore pairs sequences that
 * differ in one step or in its form, to pin down which change ends a loan and which leaves it
 * standing.
 */
#include "platform/input_synthesis/focus_loan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandro {
namespace {

// Plain distinct ids, none of them 0, because 0 is what user() is expected to give when no loan is
// left.
constexpr unsigned long target = 1;
constexpr unsigned long user = 2;
constexpr unsigned long third = 3;

// One step of what happens around a paste into `target` while the user is in `user`.
struct Step {
    // For lend and giveBack the window stays 0 and is not read, as the loop passes target and user
    // itself.
    enum Kind { lend, giveBack, entered, seen } kind;
    unsigned long window = 0;
};

// Tandro's own focus changes are known by what it asked for; every other one is the user's,
// whenever it comes.
TEST(FocusLoanTest, TheUsersOwnFocusChangesAreToldFromTandrosByWhatItAskedFor) {
    using Stage = FocusLoan::Stage;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Stage stage;
        unsigned long userWindow;  // while lent
    };
    // The second and third cases differ only in one seen step. After entered user, a seen target
    // alone leaves the stage at back, but seen user followed by seen target ends the loan, since
    // the active window had already caught up.
    const std::vector<Case> cases = {
        {"the focus came back, then the user clicked into the target again: the user's",
         {{Step::lend}, {Step::entered, target}, {Step::giveBack}, {Step::entered, user}, {Step::entered, target}},
         Stage::none, 0},
        {"the focus came back while the active window still reads as the target",
         {{Step::lend}, {Step::entered, target}, {Step::giveBack}, {Step::entered, user}, {Step::seen, target}},
         Stage::back, user},
        {"once the active window read as the user's, the target read again is the user's move",
         {{Step::lend}, {Step::entered, target}, {Step::giveBack}, {Step::entered, user}, {Step::seen, user},
          {Step::seen, target}},
         Stage::none, 0},
        {"a look before the target's activation landed keeps the loan",
         {{Step::lend}, {Step::seen, user}, {Step::entered, target}, {Step::seen, target}, {Step::giveBack}},
         Stage::returning, user},
        {"the target read again before the give-back landed is no move of the user's",
         {{Step::lend}, {Step::entered, target}, {Step::giveBack}, {Step::entered, target}, {Step::seen, target}},
         Stage::returning, user},
        {"the user went to a third window while the target was asked for: the focus goes back there",
         {{Step::lend}, {Step::seen, third}, {Step::entered, target}, {Step::giveBack}},
         Stage::returning, third},
        {"and it landed there",
         {{Step::lend}, {Step::seen, third}, {Step::entered, target}, {Step::giveBack}, {Step::entered, third}},
         Stage::back, third},
        {"the user went to a third window after the keystroke",
         {{Step::lend}, {Step::entered, target}, {Step::giveBack}, {Step::seen, third}}, Stage::none, 0},
        {"the window manager names the user's window again",
         {{Step::lend}, {Step::entered, target}, {Step::giveBack}, {Step::seen, user}}, Stage::none, 0},
        {"nothing lent: changes mean nothing", {{Step::entered, target}, {Step::seen, third}}, Stage::none, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FocusLoan loan;
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::lend: loan.lend(target, user); break;
            case Step::giveBack: loan.giveBack(); break;
            case Step::entered: loan.focusEntered(step.window); break;
            case Step::seen: loan.seen(step.window); break;
            }
        }
        EXPECT_EQ(loan.stage(), c.stage);
        // A loan counts as lent until it is over, so returning and back must give true as well.
        EXPECT_EQ(loan.lent(), c.stage != Stage::none);
        EXPECT_EQ(loan.user(), c.userWindow);
    }
}

}  // namespace
}  // namespace tandro
