#pragma once

#include "dictation/dictation_entry.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QVariantAnimation;

namespace tandro {

class CopyButton;
class DictationDateFormatters;

// One dictation in the history list: its time, its text (selectable) and its
// actions. The copy button is always there; the delete button ("trash", help
// "Delete") shows only while the pointer is over the row, which is then tinted
// with `Palette::fill` (eased over 0.15 s). A text that never reached a window
// (kept at a quit, or no window took it) says "Not inserted" under it.
class DictationEntryRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHoverMs = 150;

    DictationEntryRow(DictationEntry entry, std::function<void()> onDelete,
                      const DictationDateFormatters& formatters, QWidget* parent = nullptr);

    const DictationEntry& entry() const { return entry_; }
    bool isHovered() const { return hovered_; }
    void setHovered(bool hovered);

    CopyButton* copyButton() const { return copy_; }
    QAbstractButton* deleteButton() const { return delete_; }
    QLabel* textLabel() const { return text_; }
    // The "Not inserted" marking; null for a text that was inserted.
    QWidget* notInsertedMark() const { return notInserted_; }
    // The hover tint's animation (tests finish it at once).
    QVariantAnimation* hoverAnimation() const { return hoverFade_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTextColor();

    DictationEntry entry_;
    std::function<void()> onDelete_;
    bool hovered_ = false;
    QLabel* text_;
    QWidget* notInserted_ = nullptr;
    CopyButton* copy_;
    QAbstractButton* delete_;
    QVariantAnimation* hoverFade_;  // 0 = surface, 1 = fill
};

}  // namespace tandro
