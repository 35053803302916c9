#include "dictation/text_inserter.h"

#include "dictation/dictation_notifications.h"
#include "dictation/qt_main_scheduler.h"
#include "platform/accessibility/atspi_accessibility.h"
#include "platform/console/console_log.h"
#include "platform/input_synthesis/x11_input_synthesis.h"
#include "platform/input_synthesis/xcb_clipboard_reads.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

namespace tandro {

TextInserter::TextInserter(Dependencies dependencies) : deps_(dependencies) {
    if (!deps_.notifications) deps_.notifications = &DictationNotifications::shared();
    if (!deps_.scheduler) deps_.scheduler = &QtMainScheduler::shared();
}

TextInserter::~TextInserter() {
    *alive_ = false;
    for (Paste& paste : posted_) {
        if (paste.bound) paste.bound->cancel();
    }
    if (activating_ && activating_->poll) activating_->poll->cancel();
    if (returnPoll_) returnPoll_->cancel();
    if (keysHeld_ && deps_.input) deps_.input->releaseUserKeys(!deps_.input->isActive(loanTarget_));
    if (clipboardTaken_ && deps_.reads) deps_.reads->stop();
}

TextInserter& TextInserter::shared() {
    static TextInserter* inserter = [] {
        auto* made = new TextInserter({&AtspiAccessibility::shared(), &X11InputSynthesis::shared(), nullptr,
                                       &QtMainScheduler::shared(), nullptr, &XcbClipboardReads::shared()});
        // The application's quit finishes insertion within its own deadline, through the dictation
        // service. Should nothing have done so, this still ends it before the application object
        // goes (which hands what the clipboard holds to the desktop's clipboard manager), without
        // waiting: no deadline was given.
        if (auto* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                             [made] { made->finishBeforeQuit(made->deps_.scheduler->now()); });
        }
        return made;
    }();
    return *inserter;
}

QClipboard& TextInserter::clipboard() const {
    return deps_.clipboard ? *deps_.clipboard : *QGuiApplication::clipboard();
}

std::unique_ptr<QMimeData> TextInserter::copyOf(const QMimeData* data) {
    auto copy = std::make_unique<QMimeData>();
    if (!data) return copy;
    for (const QString& format : data->formats()) copy->setData(format, data->data(format));
    return copy;
}

QMimeData* TextInserter::textOffer(const std::string& text) {
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    // Some toolkits ask for the text under this name; Qt answers it only when it is offered.
    data->setData(QStringLiteral("text/plain;charset=utf-8"), QByteArray::fromStdString(text));
    return data;
}

void TextInserter::insertText(const std::string& text, std::shared_ptr<AccessibleElement> element,
                              std::optional<RunningApplication> app) {
    emit deps_.notifications->committed(QString::fromStdString(text));
    if (quitting_) {
        consoleLog("Dictation", "quitting: a text committed now is not inserted");
        announceNotInserted(text);
        return;
    }
    const std::string withSpace = text + " ";
    if (element) {
        const bool written = element->setSelectedText(withSpace);
        consoleLog("Dictation", std::string("AX insert into captured element: ") + (written ? "true" : "false"));
        if (written) return;
    }
    paste(withSpace, app);
    consoleLog("Dictation",
               "fallback: paste() targetApp=" + (app && !app->bundleIdentifier.empty() ? app->bundleIdentifier
                                                                                                 : std::string("nil")));
}

void TextInserter::paste(const std::string& text, std::optional<RunningApplication> app) {
    if (text.empty()) return;
    if (quitting_) {
        consoleLog("Dictation", "quitting: a text to paste now is not inserted");
        announceNotInserted(text);
        return;
    }
    Paste paste;
    paste.text = text;
    paste.app = std::move(app);
    queue_.push_back(std::move(paste));
    startQueued();
}

bool TextInserter::sameTarget(const std::optional<RunningApplication>& a, const std::optional<RunningApplication>& b) {
    return !a || !b || a->window == b->window;
}

bool TextInserter::mayStart(std::size_t index) const {
    const Paste& candidate = queue_[index];
    for (const Paste& waiting : posted_) {
        if (!waiting.over && sameTarget(waiting.app, candidate.app)) return false;
    }
    for (std::size_t i = 0; i < index; ++i) {
        if (sameTarget(queue_[i].app, candidate.app)) return false;
    }
    return true;
}

bool TextInserter::stillOffered(QClipboard::Mode mode) const {
    const QPointer<QMimeData>& offer = mode == QClipboard::Selection ? offeredSelection_ : offered_;
    // The clipboard answers with the offer it was given only while this process owns it (on X11
    // the server is asked who does); another copy, here or elsewhere, replaced it.
    return offer && clipboard().mimeData(mode) == offer.data();
}

void TextInserter::startQueued() {
    if (quitting_) return;
    if (loanOpen_ && !activating_) {
        followFocus();
        if (!loan_.lent()) endLoan();
    }
    // One target is activated at a time, and the next once the focus is back with the user.
    for (std::size_t i = 0; !activating_ && !loanOpen_ && i < queue_.size();) {
        if (!mayStart(i)) {
            ++i;
            continue;
        }
        Paste next = std::move(queue_[i]);
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
        startPaste(std::move(next));
    }
    if (!clipboardTaken_ || activating_ || !queue_.empty()) return;
    for (const Paste& waiting : posted_) {
        if (!waiting.over) return;
    }
    restoreClipboard();
}

void TextInserter::startPaste(Paste paste) {
    // Keys posted while another client holds the keyboard (an open menu) go to that client, and
    // the text would be lost unseen: it is announced instead, and the user's clipboard is left
    // as it is.
    if (deps_.input && deps_.input->keyboardGrabbedByAnotherClient()) {
        consoleLog("Dictation", "another application holds the keyboard: the text was not inserted");
        announceNotInserted(paste.text);
        return;
    }
    // A target closed meanwhile (or never on the screen) gets nothing, and nothing is held for it.
    if (paste.app && deps_.input && !deps_.input->isActive(*paste.app) && !deps_.input->mayBecomeActive(*paste.app)) {
        consoleLog("Dictation", "the target window is gone: the text was not inserted");
        announceNotInserted(paste.text);
        return;
    }
    // Without a known target the paste goes to the window active now: its reads are the ones
    // that count.
    if (!paste.app && deps_.input) paste.app = deps_.input->frontmostApplication();
    paste.serial = ++pasteSerial_;
    // Terminals take Shift+Insert (Ctrl+V would go to the program running in them); some paste
    // the clipboard with it, xterm and rxvt the primary selection, so both hold the text.
    paste.shortcut = paste.app ? pasteShortcutFor(*paste.app) : PasteShortcut::controlV;
    QClipboard& board = clipboard();
    // The user's clipboard is saved before the first paste, and again when the user has copied
    // something since the last one: that copy is what comes back.
    if (!clipboardTaken_ || !stillOffered(QClipboard::Clipboard)) saved_ = copyOf(board.mimeData(QClipboard::Clipboard));
    clipboardTaken_ = true;
    QMimeData* offer = textOffer(paste.text);
    offered_ = offer;
    board.setMimeData(offer, QClipboard::Clipboard);
    if (paste.shortcut == PasteShortcut::shiftInsert && board.supportsSelection()) {
        if (!selectionTaken_ || !stillOffered(QClipboard::Selection)) {
            savedSelection_ = copyOf(board.mimeData(QClipboard::Selection));
        }
        selectionTaken_ = true;
        paste.onSelection = true;
        QMimeData* selectionOffer = textOffer(paste.text);
        offeredSelection_ = selectionOffer;
        board.setMimeData(selectionOffer, QClipboard::Selection);
    }
    if (deps_.reads) {
        std::weak_ptr<bool> alive = alive_;
        deps_.reads->serve(
            [this, alive](const ClipboardRequest& request) -> std::optional<std::string> {
                auto lock = alive.lock();
                if (!lock || !*lock) return std::nullopt;
                return answer(request);
            },
            [this, alive] {
                auto lock = alive.lock();
                if (lock && *lock) startQueued();
            });
    }

    if (paste.app && deps_.input && !deps_.input->isActive(*paste.app)) {
        lendFocus(std::move(paste));
        return;
    }
    postPasteKeystroke(std::move(paste));
}

void TextInserter::lendFocus(Paste paste) {
    const RunningApplication target = *paste.app;
    const std::optional<RunningApplication> user = deps_.input->frontmostApplication();
    if (user && user->window != 0 && user->window != target.window) {
        // The keystroke goes to the focused window: the target gets the focus for it, and the
        // window the user is in gets it back right after. The user's keys never go to the target:
        // from before the target is asked for until the focus is back in the user's window (or
        // wherever the user went meanwhile), every key the user types is held back, and then
        // given to that window in the order typed; only the paste keystroke reaches the target.
        // Should the focus never come back, the keys are dropped rather than typed into the target.
        keysHeld_ = deps_.input->holdUserKeys();
        loan_.lend(target.window, user->window);
        loanOpen_ = true;
        focusLent_ = true;
        loanTarget_ = target;
        loanUser_ = *user;
        watching_.clear();
        for (const RunningApplication& app : {target, *user}) {
            deps_.input->watchFocus(app.window);
            watching_.emplace(app.window, app);
        }
    }
    deps_.input->activate(target);
    activating_ = Activation{std::move(paste), std::chrono::milliseconds(0), nullptr};
    checkActivation();
}

void TextInserter::checkActivation() {
    if (!activating_) return;
    Activation& activation = *activating_;
    followFocus();
    if (deps_.input->isActive(*activation.paste.app)) {
        Paste paste = std::move(activation.paste);
        activating_.reset();
        postPasteKeystroke(std::move(paste));
        giveFocusBack();
        return;
    }
    if (!deps_.input->mayBecomeActive(*activation.paste.app)) {
        // Closed while its activation was awaited: the user's keys are given back at once.
        consoleLog("Dictation", "the target window was closed: the text was not inserted");
        announceNotInserted(activation.paste.text);
        activating_.reset();
        endLoan();
        return;
    }
    if (activation.waited >= activationBound) {
        // Its window is gone, or the window manager refuses it: keys posted now would go to
        // another window.
        consoleLog("Dictation", "the target window did not become active: the text was not inserted");
        announceNotInserted(activation.paste.text);
        activating_.reset();
        endLoan();
        return;
    }
    // Until the target is active the user's keys go on to the window they are in at each look, so
    // that none waits longer than a look for a window manager that is slow or refuses; the ones
    // typed once the target has the focus wait for it to be back.
    if (keysHeld_) deps_.input->passHeldKeys(activation.paste.app->window);
    activation.waited += activationPoll;
    std::weak_ptr<bool> alive = alive_;
    activation.poll = deps_.scheduler->after(activationPoll, [this, alive] {
        auto lock = alive.lock();
        if (!lock || !*lock) return;
        checkActivation();
        if (!activating_) startQueued();
    });
}

void TextInserter::giveFocusBack() {
    if (!loanOpen_) return;
    followFocus();
    // The user moved on to another window meanwhile: the focus stays where they put it.
    if (loan_.lent() && deps_.input->isActive(loanTarget_)) deps_.input->activate(loanUser_);
    loan_.giveBack();
    returnWaited_ = std::chrono::milliseconds(0);
    checkFocusBack();
}

void TextInserter::checkFocusBack() {
    if (returnPoll_) returnPoll_->cancel();
    returnPoll_.reset();
    if (!loanOpen_ || activating_) return;
    followFocus();
    // Once the focus is in the user's window, the keys held go there; the loan ends when the
    // active window says so too (a window manager names it a moment later).
    if (keysHeld_ && (loan_.stage() == FocusLoan::Stage::back || !loan_.lent())) {
        deps_.input->releaseUserKeys(true);
        keysHeld_ = false;
    }
    if (!loan_.lent()) {
        endLoan();
        startQueued();
        return;
    }
    if (returnWaited_ >= activationBound) {
        consoleLog("Dictation", "the window the user was in did not get the focus back");
        endLoan();
        startQueued();
        return;
    }
    returnWaited_ += activationPoll;
    std::weak_ptr<bool> alive = alive_;
    returnPoll_ = deps_.scheduler->after(activationPoll, [this, alive] {
        auto lock = alive.lock();
        if (lock && *lock) checkFocusBack();
    });
}

std::optional<RunningApplication> TextInserter::followFocus() {
    std::optional<RunningApplication> active = deps_.input ? deps_.input->frontmostApplication() : std::nullopt;
    if (!loanOpen_) return active;
    // The changes the server made come first, in its order; then the active window now.
    for (const unsigned long window : deps_.input->focusEntered()) loan_.focusEntered(window);
    loan_.seen(active ? active->window : 0);
    if (loan_.lent() && loan_.user() != loanUser_.window) {
        // The user went to another window: the focus goes back there, and its changes are watched.
        if (auto known = watching_.find(loan_.user()); known != watching_.end()) {
            loanUser_ = known->second;
        } else if (active && active->window == loan_.user()) {
            loanUser_ = *active;
            deps_.input->watchFocus(active->window);
            watching_.emplace(active->window, *active);
        }
    }
    return active;
}

void TextInserter::endLoan() {
    if (!loanOpen_) return;
    if (returnPoll_) returnPoll_->cancel();
    returnPoll_.reset();
    releaseHeldKeys();
    for (const auto& [window, app] : watching_) deps_.input->unwatchFocus(window);
    watching_.clear();
    loan_.end();
    loanOpen_ = false;
    focusLent_ = false;
}

void TextInserter::releaseHeldKeys() {
    if (!keysHeld_) return;
    // The keys go to the focused window unless that is still the target.
    const bool targetHasFocus = loan_.stage() != FocusLoan::Stage::back && deps_.input->isActive(loanTarget_);
    const int presses = deps_.input->releaseUserKeys(!targetHasFocus);
    if (targetHasFocus && presses > 0) {
        consoleLog("Dictation", std::to_string(presses) +
                                    " key(s) typed while the focus was lent were dropped: the paste's target "
                                    "still has the focus");
    }
    keysHeld_ = false;
}

void TextInserter::postPasteKeystroke(Paste paste) {
    // A keystroke that cannot be made (no X display, no XTest: a Wayland session) inserts
    // nothing: that is announced, the text stays in the history, and nobody waits for a read.
    const bool posted = deps_.input && deps_.input->postPasteKeystroke(paste.shortcut);
    if (!posted) {
        consoleLog("Dictation", "paste keystroke could not be posted: the text was not inserted");
        announceNotInserted(paste.text);
        return;
    }
    // The paste is over once its target has read the text; a target that never reads it (or a
    // read that cannot be seen) gets the bound.
    std::weak_ptr<bool> alive = alive_;
    const std::uint64_t serial = paste.serial;
    paste.bound = deps_.scheduler->after(readBound, [this, alive, serial] {
        auto lock = alive.lock();
        if (lock && *lock) boundPassed(serial);
    });
    posted_.push_back(std::move(paste));
}

std::optional<std::string> TextInserter::answer(const ClipboardRequest& request) {
    auto fromTarget = [&request](const Paste& paste) {
        if (request.primary() && !paste.onSelection) return false;
        return paste.app ? request.comesFrom(paste.app->window, paste.app->processId) : request.comesFrom(0, 0);
    };
    // The target's reads are answered in the order of its pastes: the oldest it has not read
    // (also one whose bound passed before the read came); else it asks again for what it read.
    for (Paste& paste : posted_) {
        if (paste.read || !fromTarget(paste)) continue;
        paste.read = true;
        paste.over = true;
        if (paste.bound) paste.bound->cancel();
        return paste.text;
    }
    for (auto it = posted_.rbegin(); it != posted_.rend(); ++it) {
        if (fromTarget(*it)) return it->text;
    }
    // Another reader (a clipboard history tool): what the clipboard holds, for no paste.
    return std::nullopt;
}

void TextInserter::boundPassed(std::uint64_t serial) {
    for (Paste& paste : posted_) {
        if (paste.serial != serial || paste.over) continue;
        paste.over = true;
        consoleLog("Dictation", "no read of the pasted text was seen in time");
    }
    startQueued();
}

void TextInserter::announceNotInserted(const std::string& text) {
    std::string withoutSpace = text;
    if (!withoutSpace.empty() && withoutSpace.back() == ' ') withoutSpace.pop_back();
    emit deps_.notifications->notInserted(QString::fromStdString(withoutSpace));
}

void TextInserter::restoreClipboard() {
    for (Paste& paste : posted_) {
        if (paste.bound) paste.bound->cancel();
    }
    posted_.clear();
    if (deps_.reads) deps_.reads->stop();
    QClipboard& board = clipboard();
    // Only what still holds this process's offer is put back: a copy the user made meanwhile
    // stays.
    auto putBack = [this, &board](std::unique_ptr<QMimeData>& saved, QClipboard::Mode mode, const char* name) {
        if (!stillOffered(mode)) {
            consoleLog("Dictation", std::string("the ") + name + " was copied to during the paste: the copy stays");
        } else if (saved && !saved->formats().isEmpty()) {
            board.setMimeData(saved.release(), mode);
        } else {
            board.clear(mode);
        }
        saved.reset();
    };
    putBack(saved_, QClipboard::Clipboard, "clipboard");
    if (selectionTaken_) putBack(savedSelection_, QClipboard::Selection, "primary selection");
    selectionTaken_ = false;
    clipboardTaken_ = false;
    offered_.clear();
    offeredSelection_.clear();
}

void TextInserter::dropQueuedAtQuit() {
    while (!queue_.empty()) {
        const Paste dropped = std::move(queue_.front());
        queue_.pop_front();
        consoleLog("Dictation", "the application is quitting: a text waiting for its paste was not inserted");
        announceNotInserted(dropped.text);
    }
}

bool TextInserter::quitWaits() const {
    if (loanOpen_) return true;
    for (const Paste& waiting : posted_) {
        if (!waiting.over) return true;
    }
    return false;
}

void TextInserter::quitBegan() {
    if (quitting_) return;
    quitting_ = true;
    std::size_t unread = 0;
    for (const Paste& waiting : posted_) unread += waiting.over ? 0 : 1;
    consoleLog("Dictation", "quitting: nothing more is pasted; " +
                                std::to_string(queue_.size() + (activating_ ? 1 : 0)) +
                                " text(s) waiting for their paste are not inserted, " + std::to_string(unread) +
                                " paste(s) not yet read by their target");
    dropQueuedAtQuit();
    if (activating_) {
        if (activating_->poll) activating_->poll->cancel();
        announceNotInserted(activating_->paste.text);
        activating_.reset();
    }
    if (!loanOpen_) return;
    followFocus();
    if (loan_.lent() && loan_.stage() == FocusLoan::Stage::lending) {
        // The target may have the focus now, or get it later from the request still with the
        // window manager: the user's window is asked for after it.
        deps_.input->activate(loanUser_);
        loan_.giveBack();
        returnWaited_ = std::chrono::milliseconds(0);
    }
    // Whatever the quit still waits for, the keyboard is not held meanwhile: keys typed from now
    // on go where the focus is.
    releaseHeldKeys();
    checkFocusBack();
}

void TextInserter::finishBeforeQuit(MainScheduler::Clock::time_point deadline) {
    quitBegan();
    if (quitFinished_) return;
    quitFinished_ = true;
    const auto now = deps_.scheduler->now();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, now + quitReadBound) - now);
    if (quitWaits() && left > std::chrono::milliseconds(0)) {
        // Each wait ends with the next event (a read, a look at the focus) or the deadline's.
        bool expired = false;
        auto timer = deps_.scheduler->after(left, [&expired] { expired = true; });
        while (quitWaits() && !expired) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        timer->cancel();
    }
    endLoan();
    // Keys pressed again for the user on a keyboard of this process's own would stay down once it
    // is gone.
    if (deps_.input) deps_.input->releaseOwedKeys();
    for (const Paste& waiting : posted_) {
        if (waiting.over) continue;
        // Its target reads the user's clipboard once it is back, or nothing once this process is
        // gone.
        consoleLog("Dictation", "quitting: a pasted text was not read by its target in time: it was not inserted");
        announceNotInserted(waiting.text);
    }
    if (clipboardTaken_) restoreClipboard();
    if (!deps_.reads) return;
    // The hand-over shares the quit's deadline; with none of it left, Qt's own hand-over as the
    // application object goes still asks the manager.
    const auto handOverBegan = deps_.scheduler->now();
    const auto handOverLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - handOverBegan);
    if (handOverLeft <= std::chrono::milliseconds::zero()) return;
    if (deps_.reads->handOverToManager(handOverLeft)) {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(deps_.scheduler->now() - handOverBegan);
        consoleLog("Dictation", "quitting: the clipboard manager keeps the clipboard (" + std::to_string(took.count()) +
                                    " ms)");
    }
}

std::shared_ptr<AccessibleElement> TextInserter::focusedElement() {
    if (!deps_.access) return nullptr;
    // The focused element now is the paste target's, not in the window the user is in; the text
    // is pasted into the user's window instead.
    if (focusLent_) return nullptr;
    const auto app = deps_.input ? deps_.input->frontmostApplication() : std::nullopt;
    return deps_.access->focusedElement(app ? app->processId : 0);
}

std::optional<RunningApplication> TextInserter::frontmostApplication() {
    if (!deps_.input) return std::nullopt;
    std::optional<RunningApplication> active = followFocus();
    // The target has the focus only for its keystroke: the user is in the window it goes back to.
    if (loanOpen_ && loan_.lent()) return loanUser_;
    return active;
}

bool TextInserter::isTrusted() {
    return deps_.access && deps_.access->isTrusted();
}

void TextInserter::requestAccessibilityPermission() {
    if (!deps_.access || deps_.access->isTrusted()) return;
    std::weak_ptr<bool> alive = alive_;
    deps_.scheduler->after(std::chrono::milliseconds(500), [this, alive] {
        auto lock = alive.lock();
        if (!lock || !*lock) return;
        // Granted meanwhile: nothing to open.
        if (!deps_.access->isTrusted()) deps_.access->openSettings();
    });
}

}  // namespace tandro
