#pragma once

#include "core/meeting.h"

#include <QHash>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>

class QWidget;

namespace tandro {

class TQSectionHeader;

// Paints the rows of the sidebar list with the widgets that show a day header
// and a meeting, without keeping a widget per row: a row's widget is made when
// the row is first painted, laid out at the row's width and rendered into the
// list. Only the widgets of recently painted rows are kept, so a list of any
// length costs the memory of one screenful. The height of a meeting row is
// worked out once per row shape (which lines and parts the row shows).
class MeetingListDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using RowMaker = std::function<QWidget*(const Meeting& meeting, QWidget* parent)>;

    // Without a maker, meeting rows show the title as plain text.
    explicit MeetingListDelegate(RowMaker makeRow, QObject* parent = nullptr);
    ~MeetingListDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Forgets the kept row widgets (the meetings they show changed).
    void forgetRows();
    // How many row widgets are kept now.
    int keptRows() const { return static_cast<int>(rows_.size()); }

    // The opacity the dots of pulsing status pills are painted with now
    // (their pulse's effect draws nothing in a rendered picture).
    void setPulseOpacity(qreal opacity) { pulseOpacity_ = opacity; }
    qreal pulseOpacity() const { return pulseOpacity_; }

    // The most row widgets kept at once.
    static constexpr int kMaxKeptRows = 96;

private:
    QWidget* rowFor(const Meeting& meeting) const;
    TQSectionHeader* header(const QString& name) const;
    // Lays `widget` out at `size` and renders it at `rect` of the painter.
    void stamp(QWidget* widget, QPainter* painter, const QRect& rect) const;

    RowMaker makeRow_;
    mutable QHash<QUuid, QWidget*> rows_;
    mutable std::unique_ptr<TQSectionHeader> header_;
    // The height of each row shape seen so far.
    mutable QHash<int, int> heights_;
    qreal pulseOpacity_ = 1.0;
};

}  // namespace tandro
