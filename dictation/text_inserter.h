#pragma once

#include "dictation/main_scheduler.h"
#include "dictation/text_insertion.h"
#include "platform/accessibility/accessibility_access.h"
#include "platform/input_synthesis/clipboard_reads.h"
#include "platform/input_synthesis/focus_loan.h"
#include "platform/input_synthesis/input_synthesis.h"

#include <QClipboard>
#include <QMimeData>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

namespace tandro {

class DictationNotifications;

// Puts finished dictations into other applications: through the focused
// element's editable text, or else by pasting through the clipboard with a
// synthetic Ctrl+V; terminals get Shift+Insert, with the text on the primary
// selection as well. A paste keeps the user's clipboard and selection: every
// format they held is saved before the first paste and put back once, after the
// last paste has been read by its target (or, when no read comes, after a
// generous bound) - and only while this process still owns them: a copy the user
// made meanwhile stays. Each request for the text is answered with the text meant
// for the requestor: a paste's target (its window's client, a window inside it, or
// its process) gets its own pastes' texts in order, one per read; any other reader
// (a clipboard history tool) gets what the clipboard holds and counts for no paste.
// So a paste into one window never waits for another window's read, and a second
// paste into the same window waits for that window's read of the first, or the
// first's bound.
//
// A target that is not the active window is activated for its keystroke, and the
// window the user is in gets the focus back right after it. Where the user is comes
// from the focus changes themselves (FocusLoan): the two this inserter asks for are
// its own, any other is the user's, at any moment. The user's keys never go to a
// paste's target: from before the target is asked for until the focus is back in
// the user's window, every key the user types is held back and then given to the
// window the user is in, in the order typed; only the paste keystroke reaches the
// target. While the target is not active yet (a window manager slow to activate it,
// or refusing), the keys held go on to the user's window at each look, a moment
// after they were typed. While another client holds the keyboard nothing is pasted:
// the keys would go to that client. Once the quit has begun nothing more is inserted and the user's
// keys are no longer held. Main thread only.
class TextInserter : public TextInsertion {
public:
    struct Dependencies {
        AccessibilityAccess* access = nullptr;
        InputSynthesis* input = nullptr;
        // The clipboard to paste through; null uses the application's.
        QClipboard* clipboard = nullptr;
        MainScheduler* scheduler = nullptr;
        // Null uses the process-wide object.
        DictationNotifications* notifications = nullptr;
        // Answers the readers of the pasted texts; null: only the bound restores.
        ClipboardReads* reads = nullptr;
    };

    // How often the target's activation is looked for.
    static constexpr std::chrono::milliseconds activationPoll{10};
    // The longest the window manager gets to activate a target (a busy machine can take long):
    // a target that never becomes active gets no keystroke, which would go to another window; its
    // text is announced as not inserted. A target whose window is closed ends so at once.
    static constexpr std::chrono::milliseconds activationBound{3000};
    // The longest the target gets to read the clipboard before it is restored when no read is
    // seen (a target that never asks, a desktop where reads cannot be watched). A busy machine
    // can keep a target from asking for seconds.
    static constexpr std::chrono::milliseconds readBound{10000};
    explicit TextInserter(Dependencies dependencies);
    ~TextInserter() override;

    // The application's inserter on AT-SPI, X11 and the Qt clipboard.
    static TextInserter& shared();

    void insertText(const std::string& text, std::shared_ptr<AccessibleElement> element,
                    std::optional<RunningApplication> app) override;
    // Called on a thread of its own: none while a paste's target holds the focus.
    std::shared_ptr<AccessibleElement> focusedElement() override;
    // The active application; while the focus is lent to a paste's target, the window the user is
    // in, to which the focus goes back.
    std::optional<RunningApplication> frontmostApplication() override;
    bool isTrusted() override;
    // Opens the accessibility settings 0.5 s later, only when access is missing.
    void requestAccessibilityPermission() override;

    // Pastes `text` into `app` (the application active at the keystroke when none); an empty
    // text does nothing. Waits while an earlier paste into the same window has not been read.
    void paste(const std::string& text, std::optional<RunningApplication> app);
    // Whether a paste has not yet restored the clipboard or given the focus back.
    bool pasteInProgress() const { return clipboardTaken_ || activating_.has_value() || loanOpen_; }
    // Whether the focus is lent to a paste's target.
    bool focusLent() const { return loanOpen_; }
    // The quit has begun: nothing more is pasted. No queued paste starts and no target is activated
    // or gets a keystroke; each text that was not pasted is announced as not inserted. The keys the
    // user typed while the focus was lent go to the focused window (dropped while that is still the
    // paste's target) and the keyboard is the user's again at once; the focus is asked back for the
    // user's window. No event runs here.
    void quitBegan() override;
    // Then, until the quit's `deadline` at most (the event loop runs meanwhile): the focus comes
    // back to the user's window and the targets of pastes already posted read them; a paste still
    // unread then is announced as not inserted too. Then the user's clipboard is put back, if this
    // process still owns it, so that what it holds at exit, and hands to the clipboard manager, is
    // the user's; and it is handed over (ClipboardReads::handOverToManager) by `deadline`: the
    // manager copies every format from this process while the quit waits, usually well under a
    // second. Once per process.
    void finishBeforeQuit(MainScheduler::Clock::time_point deadline) override;
    // The longest the quit waits for those reads and the focus, within its deadline: the rest of
    // the quit's few seconds are the recording's and the engine's.
    static constexpr std::chrono::milliseconds quitReadBound{1000};

    // A full copy of clipboard contents: every format with its bytes.
    static std::unique_ptr<QMimeData> copyOf(const QMimeData* data);
    // What a paste puts on the clipboard: the text under every text name a target may ask for.
    static QMimeData* textOffer(const std::string& text);

private:
    struct Paste {
        std::string text;
        std::optional<RunningApplication> app;
        std::uint64_t serial = 0;
        PasteShortcut shortcut = PasteShortcut::controlV;
        // The text is on the primary selection too (a terminal paste).
        bool onSelection = false;
        // Its target has read it.
        bool read = false;
        // Read, or its bound has passed: nothing waits for it any more.
        bool over = false;
        std::shared_ptr<ScheduledWork> bound;
    };
    // A paste whose target the window manager is activating.
    struct Activation {
        Paste paste;
        std::chrono::milliseconds waited{0};
        std::shared_ptr<ScheduledWork> poll;
    };

    QClipboard& clipboard() const;
    // Whether the clipboard (or selection) still holds this process's last offer: no other client,
    // and nothing else in this process, has taken it since.
    bool stillOffered(QClipboard::Mode mode) const;
    // Whether two pastes may go to the same window (an application not known may be any).
    static bool sameTarget(const std::optional<RunningApplication>& a, const std::optional<RunningApplication>& b);
    // Whether the queued paste at `index` may start: no paste into its window waits for a read,
    // and none is queued before it.
    bool mayStart(std::size_t index) const;
    // Starts the queued pastes that may start, one lent focus at a time; restores the user's
    // clipboard when nothing is left.
    void startQueued();
    // Puts the paste's text on the clipboard and posts its keystroke, after activating its target.
    void startPaste(Paste paste);
    // Lends the focus to the paste's target: holds the user's keys and asks for the target.
    void lendFocus(Paste paste);
    // Looks whether the target being activated is active; posts its keystroke once it is.
    void checkActivation();
    void postPasteKeystroke(Paste paste);
    // Asks for the user's window again after a keystroke into another one, and waits for it.
    void giveFocusBack();
    void checkFocusBack();
    // Feeds the focus changes and the active window to the loan; answers the active application.
    std::optional<RunningApplication> followFocus();
    // Ends the lent focus: the user's keys held meanwhile go to the focused window unless that is
    // still the target, and the windows are no longer watched.
    void endLoan();
    // Stops holding the user's keys: those held go to the focused window unless that is still the
    // target, where they are dropped.
    void releaseHeldKeys();
    // The text for a reader of the clipboard or the selection, if it is a paste's target.
    std::optional<std::string> answer(const ClipboardRequest& request);
    void boundPassed(std::uint64_t serial);
    void restoreClipboard();
    // Announces a text that went nowhere (without its trailing space).
    void announceNotInserted(const std::string& text);
    // Empties the queue at quit, announcing each text in it as not inserted.
    void dropQueuedAtQuit();
    // Whether the quit still waits: for a posted paste's read, or for the focus to come back.
    bool quitWaits() const;

    Dependencies deps_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::deque<Paste> queue_;
    // Pastes whose keystroke was posted, until the user's clipboard comes back.
    std::deque<Paste> posted_;
    std::optional<Activation> activating_;
    // The focus lent to a paste's target: the loan's logic, and the two applications.
    FocusLoan loan_;
    bool loanOpen_ = false;
    RunningApplication loanTarget_;
    RunningApplication loanUser_;
    // The windows whose focus changes are watched while the focus is lent.
    std::map<unsigned long, RunningApplication> watching_;
    // The user's keys are held while the focus is lent.
    bool keysHeld_ = false;
    std::chrono::milliseconds returnWaited_{0};
    std::shared_ptr<ScheduledWork> returnPoll_;
    // Whether the focus is lent, for the lookup of the focused element, which runs on a thread
    // of its own.
    std::atomic<bool> focusLent_{false};
    // The clipboard holds a paste's text; `saved_` is the user's.
    bool clipboardTaken_ = false;
    std::unique_ptr<QMimeData> saved_;
    // The primary selection as it was, while a terminal paste holds it.
    std::unique_ptr<QMimeData> savedSelection_;
    bool selectionTaken_ = false;
    // The last offer put on the clipboard and on the selection (gone once replaced).
    QPointer<QMimeData> offered_;
    QPointer<QMimeData> offeredSelection_;
    // The quit has begun: nothing more is inserted.
    bool quitting_ = false;
    // The quit's part is over.
    bool quitFinished_ = false;
    std::uint64_t pasteSerial_ = 0;
};

}  // namespace tandro
