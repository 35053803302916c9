#pragma once

#include "dictation/main_scheduler.h"
#include "dictation/text_insertion.h"
#include "platform/accessibility/accessibility_access.h"
#include "platform/input_synthesis/clipboard_reads.h"
#include "platform/input_synthesis/input_synthesis.h"

#include <QMimeData>

#include <cstdint>
#include <deque>
#include <memory>

class QClipboard;

namespace tandro {

class DictationNotifications;

// Puts finished dictations into other applications: through the focused
// element's editable text, or else by pasting through the clipboard with a
// synthetic Ctrl+V; terminals get Shift+Insert, with the text on the primary
// selection as well. A paste keeps the user's clipboard and selection: every
// format they held is saved before and put back once the target has read the
// text (or, when no read is seen, after a generous bound). The clipboard offers
// one paste's text at a time, so pastes go in turn: the next begins once the one
// before it has been read (by its target, or by another client when the target's
// own read cannot be seen) or has had its bound. A target that reads late thus
// gets each paste's own text, in order, and the user's clipboard comes back once,
// after the last. While another client holds the keyboard nothing is pasted: the
// keys would go to that client. Main thread only.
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
        // Tells when the target has read the pasted text; null: only the bound restores.
        ClipboardReads* reads = nullptr;
    };

    // Time the window manager gets to activate the target before the keystroke.
    static constexpr std::chrono::milliseconds activationDelay{100};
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
    std::shared_ptr<AccessibleElement> focusedElement() override;
    std::optional<RunningApplication> frontmostApplication() override;
    bool isTrusted() override;
    // Opens the accessibility settings 0.5 s later, only when access is missing.
    void requestAccessibilityPermission() override;

    // Pastes `text` into `app` (the frontmost application when none); an empty
    // text does nothing. Waits its turn while an earlier paste has not been read.
    void paste(const std::string& text, std::optional<RunningApplication> app);
    // Whether a paste has not yet restored the clipboard.
    bool pasteInProgress() const { return busy_; }
    // At quit: lets a paste in progress finish (the target's read, within the bound, with the
    // event loop running meanwhile), puts the user's clipboard back and drops queued pastes, so
    // that what this process holds at exit, and hands to the clipboard manager, is the user's.
    // Each dropped text is announced as not inserted.
    void finishBeforeQuit();

    // A full copy of clipboard contents: every format with its bytes.
    static std::unique_ptr<QMimeData> copyOf(const QMimeData* data);
    // What a paste puts on the clipboard: the text under every text name a target may ask for.
    static QMimeData* textOffer(const std::string& text);

private:
    struct PendingPaste {
        std::string text;
        std::optional<RunningApplication> app;
    };

    QClipboard& clipboard() const;
    // Whether a paste may take the clipboard now: none holds it, or the one that does has been
    // read by another client than its target (its target's read cannot be seen here).
    bool clipboardFree() const;
    // Puts the paste's text on the clipboard and posts its keystroke (after activating its
    // target); answers false when it was refused at once and the clipboard left as it was.
    bool startPaste(PendingPaste paste);
    void postPasteKeystroke(PasteShortcut shortcut, const std::string& text, unsigned long window);
    // A read of the paste `serial` was seen.
    void readSeen(std::uint64_t serial, ClipboardReader reader);
    // The paste in progress is over (read by its target, its bound passed, or its keystroke could
    // not be made): the next one takes over, or the user's clipboard comes back.
    void pasteDone();
    void restoreClipboard();
    // Starts queued pastes while the clipboard is free.
    void startQueued();
    // Announces a text that went nowhere (without its trailing space).
    void announceNotInserted(const std::string& text);
    // Empties the queue at quit, announcing each text in it as not inserted.
    void dropQueuedAtQuit();

    Dependencies deps_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::deque<PendingPaste> queue_;
    std::unique_ptr<QMimeData> saved_;
    // The primary selection as it was, while a terminal paste holds it.
    std::unique_ptr<QMimeData> savedSelection_;
    bool selectionTaken_ = false;
    bool busy_ = false;
    // The paste in progress has posted its keystroke and waits for the target's read.
    bool keystrokePosted_ = false;
    // Another client than the target has read the paste in progress.
    bool readByOther_ = false;
    // The paste whose restore is pending; a restore of an older one does nothing.
    std::uint64_t pasteSerial_ = 0;
    std::shared_ptr<ScheduledWork> boundTimer_;
};

}  // namespace tandro
