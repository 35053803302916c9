#include "dictation/text_inserter.h"

#include "dictation/dictation_notifications.h"
#include "dictation/qt_main_scheduler.h"
#include "platform/accessibility/atspi_accessibility.h"
#include "platform/console/console_log.h"
#include "platform/input_synthesis/x11_input_synthesis.h"
#include "platform/input_synthesis/xcb_clipboard_reads.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThread>

namespace tandro {

TextInserter::TextInserter(Dependencies dependencies) : deps_(dependencies) {
    if (!deps_.notifications) deps_.notifications = &DictationNotifications::shared();
    if (!deps_.scheduler) deps_.scheduler = &QtMainScheduler::shared();
}

TextInserter::~TextInserter() {
    *alive_ = false;
    if (boundTimer_) boundTimer_->cancel();
    if (busy_ && deps_.reads) deps_.reads->cancel();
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
    queue_.push_back({text, std::move(app)});
    startQueued();
}

bool TextInserter::clipboardFree() const {
    return !busy_ || (keystrokePosted_ && readByOther_);
}

void TextInserter::startQueued() {
    while (!queue_.empty() && clipboardFree()) {
        PendingPaste next = std::move(queue_.front());
        queue_.pop_front();
        startPaste(std::move(next));
    }
}

bool TextInserter::startPaste(PendingPaste paste) {
    // Keys posted while another client holds the keyboard (an open menu) go to that client, and
    // the text would be lost unseen: it is announced instead, and the user's clipboard is left
    // as it is.
    if (deps_.input && deps_.input->keyboardGrabbedByAnotherClient()) {
        consoleLog("Dictation", "another application holds the keyboard: the text was not inserted");
        announceNotInserted(paste.text);
        return false;
    }
    // Taking over from a paste that is over, or that another client has read (its target's own
    // read cannot be seen here): its wait ends, and the user's clipboard it saved stays the one
    // that comes back; the clipboard now holds that paste's text, not the user's.
    const bool takingOver = busy_;
    if (takingOver) {
        if (boundTimer_) boundTimer_->cancel();
        boundTimer_.reset();
        if (deps_.reads) deps_.reads->cancel();
    }
    busy_ = true;
    keystrokePosted_ = false;
    readByOther_ = false;
    const std::uint64_t serial = ++pasteSerial_;
    QClipboard& board = clipboard();
    // Terminals take Shift+Insert (Ctrl+V would go to the program running in them); some paste
    // the clipboard with it, xterm and rxvt the primary selection, so both hold the text.
    const PasteShortcut shortcut = paste.app ? pasteShortcutFor(*paste.app) : PasteShortcut::controlV;
    if (!takingOver) saved_ = copyOf(board.mimeData(QClipboard::Clipboard));
    board.setMimeData(textOffer(paste.text), QClipboard::Clipboard);
    if (shortcut == PasteShortcut::shiftInsert && board.supportsSelection()) {
        if (!selectionTaken_) savedSelection_ = copyOf(board.mimeData(QClipboard::Selection));
        selectionTaken_ = true;
        board.setMimeData(textOffer(paste.text), QClipboard::Selection);
    }

    const unsigned long window = paste.app ? paste.app->window : 0;
    if (paste.app && deps_.input && !deps_.input->isActive(*paste.app)) {
        deps_.input->activate(*paste.app);
        std::weak_ptr<bool> alive = alive_;
        deps_.scheduler->after(activationDelay, [this, alive, shortcut, text = paste.text, window, serial] {
            auto lock = alive.lock();
            if (lock && *lock && serial == pasteSerial_ && busy_) postPasteKeystroke(shortcut, text, window);
        });
        return true;
    }
    postPasteKeystroke(shortcut, paste.text, window);
    return true;
}

void TextInserter::postPasteKeystroke(PasteShortcut shortcut, const std::string& text, unsigned long window) {
    // A keystroke that cannot be made (no X display, no XTest: a Wayland session) inserts
    // nothing: that is announced, the text stays in the history, and the paste is over at once
    // since nobody will read it.
    const bool posted = deps_.input && deps_.input->postPasteKeystroke(shortcut);
    if (!posted) {
        consoleLog("Dictation", "paste keystroke could not be posted: the text was not inserted");
        announceNotInserted(text);
        pasteDone();
        return;
    }
    keystrokePosted_ = true;
    // The paste is over once the target has read the text; a target that never reads it (or a
    // read that cannot be seen) gets the bound.
    std::weak_ptr<bool> alive = alive_;
    const std::uint64_t serial = pasteSerial_;
    if (deps_.reads) {
        deps_.reads->watch(window, [this, alive, serial](ClipboardReader reader) {
            auto lock = alive.lock();
            if (lock && *lock) readSeen(serial, reader);
        });
    }
    boundTimer_ = deps_.scheduler->after(readBound, [this, alive, serial] {
        auto lock = alive.lock();
        if (lock && *lock && serial == pasteSerial_ && busy_) pasteDone();
    });
}

void TextInserter::readSeen(std::uint64_t serial, ClipboardReader reader) {
    // A read reported after its paste was over (a queued report) belongs to no paste now.
    if (serial != pasteSerial_ || !busy_ || !keystrokePosted_) return;
    if (reader == ClipboardReader::target) {
        pasteDone();
        return;
    }
    // Another client has the text: most likely the target through a window of another client.
    // The next paste need not wait for a read that cannot be seen here; the user's clipboard
    // still waits for the target's read or the bound.
    readByOther_ = true;
    startQueued();
}

void TextInserter::pasteDone() {
    if (boundTimer_) boundTimer_->cancel();
    boundTimer_.reset();
    if (deps_.reads) deps_.reads->cancel();
    keystrokePosted_ = false;
    readByOther_ = false;
    // The next paste takes the clipboard over; the user's comes back after the last. A paste
    // refused at once (another client holds the keyboard) leaves the turn to the one after it.
    while (!queue_.empty()) {
        PendingPaste next = std::move(queue_.front());
        queue_.pop_front();
        if (startPaste(std::move(next))) return;
    }
    restoreClipboard();
}

void TextInserter::announceNotInserted(const std::string& text) {
    std::string withoutSpace = text;
    if (!withoutSpace.empty() && withoutSpace.back() == ' ') withoutSpace.pop_back();
    emit deps_.notifications->notInserted(QString::fromStdString(withoutSpace));
}

void TextInserter::restoreClipboard() {
    if (boundTimer_) boundTimer_->cancel();
    boundTimer_.reset();
    if (deps_.reads) deps_.reads->cancel();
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
    busy_ = false;
    keystrokePosted_ = false;
    readByOther_ = false;
    startQueued();
}

void TextInserter::dropQueuedAtQuit() {
    while (!queue_.empty()) {
        const PendingPaste dropped = std::move(queue_.front());
        queue_.pop_front();
        consoleLog("Dictation", "the application is quitting: a text waiting for its paste was not inserted");
        announceNotInserted(dropped.text);
    }
}

void TextInserter::finishBeforeQuit() {
    dropQueuedAtQuit();
    if (!busy_) return;
    QElapsedTimer waited;
    waited.start();
    while (busy_ && waited.elapsed() < readBound.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // A paste that came meanwhile would take the clipboard again as it is put back.
    dropQueuedAtQuit();
    if (busy_) restoreClipboard();
}

std::shared_ptr<AccessibleElement> TextInserter::focusedElement() {
    if (!deps_.access) return nullptr;
    const auto app = frontmostApplication();
    return deps_.access->focusedElement(app ? app->processId : 0);
}

std::optional<RunningApplication> TextInserter::frontmostApplication() {
    return deps_.input ? deps_.input->frontmostApplication() : std::nullopt;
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
