#include "dictation/text_inserter.h"

#include "dictation/dictation_notifications.h"
#include "dictation/qt_main_scheduler.h"
#include "platform/accessibility/atspi_accessibility.h"
#include "platform/console/console_log.h"
#include "platform/input_synthesis/x11_input_synthesis.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tandro {

TextInserter::TextInserter(Dependencies dependencies) : deps_(dependencies) {
    if (!deps_.notifications) deps_.notifications = &DictationNotifications::shared();
    if (!deps_.scheduler) deps_.scheduler = &QtMainScheduler::shared();
}

TextInserter::~TextInserter() {
    *alive_ = false;
}

TextInserter& TextInserter::shared() {
    static TextInserter* inserter = new TextInserter(
        {&AtspiAccessibility::shared(), &X11InputSynthesis::shared(), nullptr, &QtMainScheduler::shared(), nullptr});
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
    PendingPaste paste{text, std::move(app)};
    if (busy_) {
        queue_.push_back(std::move(paste));
        return;
    }
    startPaste(std::move(paste));
}

void TextInserter::startPaste(PendingPaste paste) {
    busy_ = true;
    QClipboard& board = clipboard();
    // Terminals take Shift+Insert (Ctrl+V would go to the program running in them); some paste
    // the clipboard with it, xterm and rxvt the primary selection, so both hold the text.
    const PasteShortcut shortcut = paste.app ? pasteShortcutFor(*paste.app) : PasteShortcut::controlV;
    saved_ = copyOf(board.mimeData(QClipboard::Clipboard));
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(paste.text));
    board.setMimeData(data, QClipboard::Clipboard);
    selectionTaken_ = shortcut == PasteShortcut::shiftInsert && board.supportsSelection();
    if (selectionTaken_) {
        savedSelection_ = copyOf(board.mimeData(QClipboard::Selection));
        auto* selection = new QMimeData;
        selection->setText(QString::fromStdString(paste.text));
        board.setMimeData(selection, QClipboard::Selection);
    }

    if (paste.app && deps_.input && !deps_.input->isActive(*paste.app)) {
        deps_.input->activate(*paste.app);
        std::weak_ptr<bool> alive = alive_;
        deps_.scheduler->after(activationDelay, [this, alive, shortcut, text = paste.text] {
            if (auto lock = alive.lock(); lock && *lock) postPasteKeystroke(shortcut, text);
        });
        return;
    }
    postPasteKeystroke(shortcut, paste.text);
}

void TextInserter::postPasteKeystroke(PasteShortcut shortcut, const std::string& text) {
    // A keystroke that cannot be made (no X display, no XTest: a Wayland session) inserts
    // nothing: that is announced, the text stays in the history. The clipboard is restored all
    // the same.
    const bool posted = deps_.input && deps_.input->postPasteKeystroke(shortcut);
    if (!posted) {
        consoleLog("Dictation", "paste keystroke could not be posted: the text was not inserted");
        std::string withoutSpace = text;
        if (!withoutSpace.empty() && withoutSpace.back() == ' ') withoutSpace.pop_back();
        emit deps_.notifications->notInserted(QString::fromStdString(withoutSpace));
    }
    std::weak_ptr<bool> alive = alive_;
    deps_.scheduler->after(restoreDelay, [this, alive] {
        if (auto lock = alive.lock(); lock && *lock) restoreClipboard();
    });
}

void TextInserter::restoreClipboard() {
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
    if (!queue_.empty()) {
        PendingPaste next = std::move(queue_.front());
        queue_.pop_front();
        startPaste(std::move(next));
    }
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
