#include "platform/input_synthesis/focus_loan.h"

namespace tandro {

void FocusLoan::lend(unsigned long target, unsigned long user) {
    stage_ = Stage::lending;
    target_ = target;
    user_ = user;
}

void FocusLoan::giveBack() {
    if (stage_ == Stage::lending) stage_ = Stage::returning;
}

void FocusLoan::focusEntered(unsigned long window) {
    if (window == 0) return;
    switch (stage_) {
    case Stage::none:
        return;
    case Stage::lending:
        // The target getting the focus answers Tandro's request; the user's window getting it
        // again leaves the user where they are.
        if (window != target_ && window != user_) user_ = window;
        return;
    case Stage::returning:
        if (window == user_) {
            stage_ = Stage::back;
        } else if (window != target_) {
            end();  // the user went elsewhere
        }
        return;
    case Stage::back:
        // The user's window had the focus back: any change after it is the user's.
        if (window != user_) end();
        return;
    }
}

void FocusLoan::seen(unsigned long active) {
    if (active == 0) return;
    switch (stage_) {
    case Stage::none:
        return;
    case Stage::lending:
        if (active != target_ && active != user_) user_ = active;
        return;
    case Stage::returning:
        if (active != target_) end();
        return;
    case Stage::back:
        if (active != target_) end();
        return;
    }
}

void FocusLoan::end() {
    stage_ = Stage::none;
    target_ = 0;
    user_ = 0;
}

}  // namespace tandro
