#pragma once

#include <QListView>

class QVariantAnimation;

namespace tandro {

class MeetingListDelegate;
class MeetingListModel;

// The sidebar's list of meetings under day headers. The keys that move the
// selection (Home, End, Page Up, Page Down and the arrows) land on meeting
// rows only, never on a header. The status pill of a meeting that records,
// transcribes or summarizes pulses: the rows are pictures, so on each tick of
// one shared pulse only the visible rows with such a pill are painted again,
// and the pulse runs only while the list holds one.
class MeetingListView : public QListView {
    Q_OBJECT

public:
    MeetingListView(MeetingListModel* model, MeetingListDelegate* delegate, QWidget* parent = nullptr);

    // The pulse's clock: one turn is the pill's fade out and back in.
    QVariantAnimation* pulse() const { return pulse_; }

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Starts the pulse while the list is shown and holds a pulsing row, else stops it.
    void refreshPulse();
    void pulseTick(qint64 elapsedMs);

    MeetingListModel* model_;
    MeetingListDelegate* delegate_;
    QVariantAnimation* pulse_;
};

}  // namespace tandro
