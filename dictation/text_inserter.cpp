#include "dictation/text_inserter.h"

#include "dictation/dictation_notifications.h"
#include "dictation/qt_main_scheduler.h"
#include "platform/accessibility/atspi_accessibility.h"
#include "platform/console/console_log.h"
#include "platform/input_synthesis/x11_input_synthesis.h"
#include "platform/input_synthesis/xcb_clipboard_reads.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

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
    if (lentFocus_ && lentFocus_->expiry) lentFocus_->expiry->cancel();
    if (clipboardTaken_ && deps_.reads) deps_.reads->stop();
}

TextInserter& TextInserter::shared() {
    static TextInserter* inserter = [] {
        auto* made = new TextInserter({&AtspiAccessibility::shared(), &X11InputSynthesis::shared(), nullptr,
                                       &QtMainScheduler::shared(), nullptr, &XcbClipboardReads::shared()});
        // Before the application object goes, which hands what the clipboard holds to the
        // desktop's clipboard manager.
        if (auto* app = QCoreApplication::instance()) {
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [made] { made->finishBeforeQuit(); });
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

void TextInserter::startQueued() {
    // One target is activated at a time: the focus goes back to the user between two.
    for (std::size_t i = 0; !activating_ && i < queue_.size();) {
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
    // Without a known target the paste goes to the window active now: its reads are the ones
    // that count.
    if (!paste.app && deps_.input) paste.app = deps_.input->frontmostApplication();
    paste.serial = ++pasteSerial_;
    // Terminals take Shift+Insert (Ctrl+V would go to the program running in them); some paste
    // the clipboard with it, xterm and rxvt the primary selection, so both hold the text.
    paste.shortcut = paste.app ? pasteShortcutFor(*paste.app) : PasteShortcut::controlV;
    QClipboard& board = clipboard();
    if (!clipboardTaken_) saved_ = copyOf(board.mimeData(QClipboard::Clipboard));
    clipboardTaken_ = true;
    board.setMimeData(textOffer(paste.text), QClipboard::Clipboard);
    if (paste.shortcut == PasteShortcut::shiftInsert && board.supportsSelection()) {
        if (!selectionTaken_) savedSelection_ = copyOf(board.mimeData(QClipboard::Selection));
        selectionTaken_ = true;
        paste.onSelection = true;
        board.setMimeData(textOffer(paste.text), QClipboard::Selection);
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
        // The keystroke goes to the focused window: the target gets the focus for it, and the
        // window the user is in gets it back right after.
        std::optional<RunningApplication> userWindow = frontmostApplication();
        if (userWindow && userWindow->window == paste.app->window) userWindow.reset();
        deps_.input->activate(*paste.app);
        if (userWindow) setLentFocus(LentFocus{*userWindow, paste.app->window, nullptr});
        activating_ = Activation{std::move(paste), std::move(userWindow), std::chrono::milliseconds(0), nullptr};
        checkActivation();
        return;
    }
    postPasteKeystroke(std::move(paste));
}

void TextInserter::checkActivation() {
    if (!activating_) return;
    Activation& activation = *activating_;
    if (deps_.input->isActive(*activation.paste.app)) {
        Paste paste = std::move(activation.paste);
        const std::optional<RunningApplication> userWindow = std::move(activation.userWindow);
        activating_.reset();
        const RunningApplication target = *paste.app;
        postPasteKeystroke(std::move(paste));
        giveFocusBack(target, userWindow);
        return;
    }
    if (activation.waited >= activationBound) {
        // Its window is gone, or the window manager refuses it: keys posted now would go to
        // another window.
        consoleLog("Dictation", "the target window did not become active: the text was not inserted");
        announceNotInserted(activation.paste.text);
        setLentFocus(std::nullopt);
        activating_.reset();
        return;
    }
    activation.waited += activationPoll;
    std::weak_ptr<bool> alive = alive_;
    activation.poll = deps_.scheduler->after(activationPoll, [this, alive] {
        auto lock = alive.lock();
        if (!lock || !*lock) return;
        checkActivation();
        if (!activating_) startQueued();
    });
}

void TextInserter::giveFocusBack(const RunningApplication& target, const std::optional<RunningApplication>& userWindow) {
    if (!userWindow || !lentFocus_) return;
    // The user moved on to another window meanwhile: the focus stays where they put it.
    if (deps_.input->isActive(target)) deps_.input->activate(*userWindow);
    // The window manager may take a moment; until it has, the user's window is still named the
    // active one, within a bound in case it never does.
    std::weak_ptr<bool> alive = alive_;
    lentFocus_->expiry = deps_.scheduler->after(activationBound, [this, alive] {
        auto lock = alive.lock();
        if (lock && *lock) setLentFocus(std::nullopt);
    });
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
    auto putBack = [&board](std::unique_ptr<QMimeData>& saved, QClipboard::Mode mode) {
        if (saved && !saved->formats().isEmpty()) {
            board.setMimeData(saved.release(), mode);
        } else {
            board.clear(mode);
        }
        saved.reset();
    };
    putBack(saved_, QClipboard::Clipboard);
    if (selectionTaken_) putBack(savedSelection_, QClipboard::Selection);
    selectionTaken_ = false;
    clipboardTaken_ = false;
}

void TextInserter::dropQueuedAtQuit() {
    while (!queue_.empty()) {
        const Paste dropped = std::move(queue_.front());
        queue_.pop_front();
        consoleLog("Dictation", "the application is quitting: a text waiting for its paste was not inserted");
        announceNotInserted(dropped.text);
    }
}

void TextInserter::finishBeforeQuit() {
    dropQueuedAtQuit();
    if (!pasteInProgress()) return;
    // Each wait ends with the next event (a read, a bound, an activation check) or the deadline's.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(readBound);
    while (pasteInProgress() && deadline.isActive()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // A paste that came meanwhile would take the clipboard again as it is put back.
    dropQueuedAtQuit();
    if (activating_) {
        if (activating_->poll) activating_->poll->cancel();
        announceNotInserted(activating_->paste.text);
        activating_.reset();
    }
    if (clipboardTaken_) restoreClipboard();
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
    auto active = deps_.input->frontmostApplication();
    if (!lentFocus_) return active;
    // The target has the focus only for its keystroke: the user is in the window it goes back to.
    if (active && active->window == lentFocus_->to) return lentFocus_->from;
    setLentFocus(std::nullopt);
    return active;
}

void TextInserter::setLentFocus(std::optional<LentFocus> lent) {
    if (lentFocus_ && lentFocus_->expiry) lentFocus_->expiry->cancel();
    lentFocus_ = std::move(lent);
    focusLent_ = lentFocus_.has_value();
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
