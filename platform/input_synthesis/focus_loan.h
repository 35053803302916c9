#pragma once

namespace tandro {

// The focus that Tandro lends a paste's target for its keystroke, told apart from the user's own
// focus changes by what Tandro itself asked for, never by the clock. Tandro asks the window manager
// to activate the target (lend), posts the keystroke, and asks for the user's window again
// (giveBack): the focus changes that answer those two requests are Tandro's. Every other change is
// the user's, whenever it comes: a third window becoming active is where the user went; and once
// the user's window has had the focus back, whatever becomes active next is the user's doing, the
// target included, a moment later or much later.
//
// It is fed the focus changes the server reported, in the order it made them (`focusEntered`),
// and the active window whenever that is read (`seen`). A window manager names the active window
// a moment after it has moved the focus, so the focus in the user's window is taken as the
// give-back's landing even while the active window still reads as the target. Plain logic.
class FocusLoan {
public:
    enum class Stage {
        // Nothing is lent: the active window is the user's.
        none,
        // The target's activation is asked for; its keystroke has not gone out.
        lending,
        // The keystroke went out; the user's window is asked for again.
        returning,
        // The focus is in the user's window again; the active window may still read as the target.
        back,
    };

    // Tandro asked for `target` to be activated while the user was in `user`.
    void lend(unsigned long target, unsigned long user);
    // The keystroke went out and Tandro asked for the user's window again.
    void giveBack();
    // The focus entered `window`, as the server reported it.
    void focusEntered(unsigned long window);
    // The active window as read now (0: none).
    void seen(unsigned long active);
    // Ends the loan whatever its stage (a bound passed, the quit).
    void end();

    Stage stage() const { return stage_; }
    bool lent() const { return stage_ != Stage::none; }
    // While lent, the window the user is in: the one they were in, or the one they moved to.
    unsigned long user() const { return user_; }
    unsigned long target() const { return target_; }

private:
    Stage stage_ = Stage::none;
    unsigned long target_ = 0;
    unsigned long user_ = 0;
};

}  // namespace tandro
