#include "app/meeting_list_view.h"

#include "app/meeting_list_delegate.h"
#include "app/meeting_list_model.h"
#include "core/design/pulse_modifier.h"

#include <QVariantAnimation>

namespace tandro {

MeetingListView::MeetingListView(MeetingListModel* model, MeetingListDelegate* delegate, QWidget* parent)
    : QListView(parent), model_(model), delegate_(delegate), pulse_(new QVariantAnimation(this)) {
    setModel(model_);
    setItemDelegate(delegate_);
    pulse_->setStartValue(0);
    pulse_->setEndValue(2 * PulseModifier::kHalfPeriodMs);
    pulse_->setDuration(2 * PulseModifier::kHalfPeriodMs);
    pulse_->setLoopCount(-1);
    connect(pulse_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { pulseTick(value.toInt()); });
    // A status changes only with the rows: the model is reset then.
    connect(model_, &QAbstractItemModel::modelReset, this, &MeetingListView::refreshPulse);
}

QModelIndex MeetingListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    const QModelIndex target = QListView::moveCursor(cursorAction, modifiers);
    if (!target.isValid() || model_->meetingAt(target.row())) return target;
    // Home and a page that ends on a header go on to the header's first meeting.
    const int row = model_->meetingRowFrom(target.row());
    return row < 0 ? currentIndex() : model_->index(row);
}

void MeetingListView::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    refreshPulse();
}

void MeetingListView::hideEvent(QHideEvent* event) {
    QListView::hideEvent(event);
    refreshPulse();
}

void MeetingListView::refreshPulse() {
    const bool wanted = isVisible() && model_->anyRowPulses();
    if (wanted && pulse_->state() != QAbstractAnimation::Running) {
        pulse_->start();
    } else if (!wanted && pulse_->state() != QAbstractAnimation::Stopped) {
        pulse_->stop();
        pulseTick(0);  // the pills come to rest at full opacity
    }
}

void MeetingListView::pulseTick(qint64 elapsedMs) {
    delegate_->setPulseOpacity(PulseModifier::opacityAt(elapsedMs));
    // Only the rows on screen, found from the top and bottom of the viewport.
    const QRect visible = viewport()->rect();
    const QModelIndex first = indexAt(visible.topLeft());
    if (!first.isValid()) return;
    for (int row = first.row(); row < model_->rowCount(); ++row) {
        const QRect rect = visualRect(model_->index(row));
        if (rect.top() > visible.bottom()) break;
        if (model_->rowPulses(row)) viewport()->update(rect);
    }
}

}  // namespace tandro
