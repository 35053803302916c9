#pragma once

#include <QAbstractButton>
#include <QString>

#include <chrono>
#include <functional>

class QVariantAnimation;

namespace tandro {

// A symbol-only button that copies a text to the clipboard and confirms it: the
// symbol turns from "doc.on.doc" (secondary colour, tooltip "Copy to clipboard")
// to a green "checkmark" (tooltip "Copied!") for 1.5 s after each click. Every
// click schedules its own reset; a second click within 1.5 s copies again but the
// confirmation still ends 1.5 s after the first.
class CopyButton : public QAbstractButton {
    Q_OBJECT

public:
    // Runs `task` on the main thread after `delay`, unless `context` is gone by then.
    using Scheduler = std::function<void(std::chrono::milliseconds delay, QObject* context,
                                         std::function<void()> task)>;

    static constexpr std::chrono::milliseconds kConfirmation{1500};
    static constexpr int kFadeMs = 150;

    // `text` is called at each click, never while drawing.
    CopyButton(std::function<QString()> text, qreal size, QWidget* parent = nullptr);

    // Replaces the main-thread timer that ends the confirmation (for tests).
    void setScheduler(Scheduler scheduler) { scheduler_ = std::move(scheduler); }

    bool copied() const { return copied_; }
    qreal symbolSize() const { return size_; }
    // The symbol shown now: "checkmark" while copied, else "doc.on.doc".
    const char* symbolName() const { return copied_ ? "checkmark" : "doc.on.doc"; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void copy();
    void setCopied(bool copied);

    std::function<QString()> text_;
    qreal size_;
    bool copied_ = false;
    Scheduler scheduler_;
    QVariantAnimation* fade_;  // 0 → 1 as the new look takes over
};

}  // namespace tandro
