#include "app/meeting_list_delegate.h"

#include "app/meeting_list_model.h"
#include "core/design/tq_section_header.h"
#include "core/design/tq_status_pill.h"
#include "views/meeting_row_view.h"

#include <QGraphicsEffect>
#include <QLayout>
#include <QPainter>
#include <QPixmap>

namespace tandro {

MeetingListDelegate::MeetingListDelegate(RowMaker makeRow, QObject* parent)
    : QStyledItemDelegate(parent), makeRow_(std::move(makeRow)) {}

MeetingListDelegate::~MeetingListDelegate() { forgetRows(); }

void MeetingListDelegate::forgetRows() {
    qDeleteAll(rows_);
    rows_.clear();
}

QWidget* MeetingListDelegate::rowFor(const Meeting& meeting) const {
    if (QWidget* row = rows_.value(meeting.id)) return row;
    if (rows_.size() >= kMaxKeptRows) const_cast<MeetingListDelegate*>(this)->forgetRows();
    QWidget* row = makeRow_(meeting, nullptr);
    rows_.insert(meeting.id, row);
    return row;
}

TQSectionHeader* MeetingListDelegate::header(const QString& name) const {
    if (!header_) header_ = std::make_unique<TQSectionHeader>(name);
    if (header_->label() != name) header_->setLabel(name);
    return header_.get();
}

void MeetingListDelegate::stamp(QWidget* widget, QPainter* painter, const QRect& rect) const {
    if (widget->size() != rect.size()) widget->resize(rect.size());
    if (QLayout* layout = widget->layout()) layout->activate();
    // Rendered on its own first: rendering straight into the list's painter
    // loses the painter's offset while the list itself is being rendered
    // (into a picture of the window, for example).
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap picture(rect.size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    // Effects (the pulse of the status pill's dot) draw nothing in a
    // rendered picture: parts that have one are drawn plain, and the dots of
    // the status pills at the list's pulse.
    for (TQStatusPill* pill : widget->findChildren<TQStatusPill*>()) pill->setDotOpacity(pulseOpacity_);
    QList<QGraphicsEffect*> effects;
    for (QWidget* child : widget->findChildren<QWidget*>()) {
        if (QGraphicsEffect* effect = child->graphicsEffect(); effect && effect->isEnabled()) {
            effect->setEnabled(false);
            effects.append(effect);
        }
    }
    widget->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    for (QGraphicsEffect* effect : effects) effect->setEnabled(true);
    painter->drawPixmap(rect.topLeft(), picture);
}

QSize MeetingListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const MeetingListModel*>(index.model());
    if (const QString* name = model->sectionAt(index.row())) return header(*name)->sizeHint();
    const Meeting* meeting = model->meetingAt(index.row());
    if (!meeting || !makeRow_) return QStyledItemDelegate::sizeHint(option, index);
    const int shape = MeetingRowView::layoutShape(*meeting);
    auto found = heights_.constFind(shape);
    if (found == heights_.constEnd()) found = heights_.insert(shape, rowFor(*meeting)->sizeHint().height());
    // Only the height: a row takes the list's width and elides its text, so
    // a long title never widens the sidebar.
    return QSize(1, *found);
}

namespace {

// Rows and headers sit 6 in from both sides of the list.
QRect inset(const QRect& rect) { return rect.adjusted(6, 0, -6, 0); }

}  // namespace

void MeetingListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const MeetingListModel*>(index.model());
    if (const QString* name = model->sectionAt(index.row())) {
        stamp(header(*name), painter, inset(option.rect));
        return;
    }
    const Meeting* meeting = model->meetingAt(index.row());
    if (!meeting) return;
    if (!makeRow_) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    stamp(rowFor(*meeting), painter, inset(option.rect));
}

}  // namespace tandro
