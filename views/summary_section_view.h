#pragma once

#include "core/design/binding.h"
#include "views/summary_section.h"

#include <QHash>
#include <QUuid>
#include <QWidget>

namespace tandro {

class CopyButton;
class DesignText;
class TQActionItemRow;

// The ticks of a notes tab's action items, by item id; a missing id is not ticked.
using ActionItemStates = QHash<QUuid, bool>;

// One notes section: its heading in small capitals with a copy button that
// shows while the pointer is over the section, then its body: selectable text
// for plain text, bullets and narrative, or one action-item row per item whose
// tick lives in the tab's `ActionItemStates`.
class SummarySectionView : public QWidget {
    Q_OBJECT

public:
    SummarySectionView(SummarySection section, Binding<ActionItemStates> actionItemStates,
                       QWidget* parent = nullptr);

    const SummarySection& section() const { return section_; }
    // The section as plain text (the copy button's text).
    QString copyText() const;

    bool isHovered() const { return hovered_; }
    CopyButton* copyButton() const { return copyButton_; }
    // The body's text view (null for action items).
    QWidget* bodyText() const { return bodyText_; }
    const QList<TQActionItemRow*>& actionRows() const { return actionRows_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);

    SummarySection section_;
    Binding<ActionItemStates> states_;
    bool hovered_ = false;
    CopyButton* copyButton_;
    QWidget* bodyText_ = nullptr;
    QList<TQActionItemRow*> actionRows_;
};

}  // namespace tandro
