/*
 * Draws one meeting as a sidebar row. rebuild() throws away the child widgets and lays out up to
 * three lines from the row's own copy of the meeting, then hands over to refreshFromLibrary(),
 * which settles the status pill and asks for a repaint. Library signals reach only
 * refreshFromLibrary(), so new title, date, attendee, duration or tag text has to come in through
 * setMeeting().
 */
#include "views/meeting_row_view.h"

#include "core/design/continuous_shape.h"
#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "core/design/tq_status_pill.h"
#include "core/design/tq_tag.h"
#include "core/meeting_library.h"
#include "views/detail_tab.h"
#include "views/meeting_fields.h"
#include "views/meeting_notice.h"
#include "core/design/symbol_view.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tandro {

MeetingRowView::MeetingRowView(Meeting meeting, MeetingLibrary* library, QWidget* parent)
    : QWidget(parent), meeting_(std::move(meeting)), library_(library) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(5);
    if (library_) {
        connect(library_, &MeetingLibrary::meetingsChanged, this, &MeetingRowView::refreshFromLibrary);
        connect(library_, &MeetingLibrary::selectedMeetingChanged, this, &MeetingRowView::refreshFromLibrary);
    }
    rebuild();
}

void MeetingRowView::setMeeting(const Meeting& meeting) {
    meeting_ = meeting;
    rebuild();
}

// Packs the optional parts into one bit each, so two shapes compare as plain integers: attendees
// and 90 seconds, with no pill and no tags, give 1 | 2 = 3. The duration and attendee tests must
// stay the same as those in rebuild(), or rows of equal shape would differ in height.
int MeetingRowView::layoutShape(const Meeting& meeting) {
    return (meeting.attendees.isEmpty() ? 0 : 1) | (meeting.durationSeconds >= 1 ? 2 : 0) |
           (pillStatus(meeting.status) ? 4 : 0) | (meeting.tags.isEmpty() ? 0 : 8);
}

bool MeetingRowView::isSelected() const {
    return library_ && meeting_fields::isRowSelected(meeting_, library_->selectedMeeting());
}

MeetingStatus MeetingRowView::currentStatus() const {
    return library_ ? meeting_fields::rowStatus(meeting_, library_->meetings()) : meeting_.status;
}

void MeetingRowView::rebuild() {
    auto* column = static_cast<QVBoxLayout*>(layout());
    // takeAt() hands the item over to the caller, and deleting an item leaves its widget alive as
    // a child of the row, so both are deleted here. Deleting the attendees group also takes its
    // icon and text along.
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QLayout* line = item->layout()) {
            while (QLayoutItem* inner = line->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item->widget();
        delete item;
    }
    // These widgets are gone now. The optional ones may not be created again below, and
    // refreshFromLibrary() passes pill_ on, so no old pointer may survive.
    attendeesGroup_ = nullptr;
    attendeesText_ = nullptr;
    duration_ = nullptr;
    pill_ = nullptr;
    tags_.clear();

    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    title_ = new DesignText(meeting_.title, DesignFonts::system(13, QFont::Medium), Palette::textPrimary(), this);
    title_->setElided(true);
    first->addWidget(title_, 1, Qt::AlignTop | Qt::AlignLeft);
    date_ = new DesignText(meeting_.formattedDate(), DesignFonts::system(11), Palette::textTertiary(), this);
    first->addWidget(date_, 0, Qt::AlignTop);
    column->addLayout(first);

    secondLine_ = new QHBoxLayout;
    secondLine_->setSpacing(8);
    if (!meeting_.attendees.isEmpty()) {
        attendeesGroup_ = new QWidget(this);
        auto* group = new QHBoxLayout(attendeesGroup_);
        group->setContentsMargins(0, 0, 0, 0);
        group->setSpacing(4);
        group->addWidget(new SymbolView("person.2", 10, Palette::textSecondary(), attendeesGroup_));
        attendeesText_ = new DesignText(meeting_fields::rowAttendees(meeting_.attendees), DesignFonts::system(11),
                                        Palette::textSecondary(), attendeesGroup_);
        attendeesText_->setElided(true);
        group->addWidget(attendeesText_);
        secondLine_->addWidget(attendeesGroup_, 1);
    }
    if (meeting_.durationSeconds >= 1) {
        duration_ = new DesignText(meeting_.formattedDuration(), DesignFonts::system(11), Palette::textTertiary(), this);
        secondLine_->addWidget(duration_);
    }
    // The stretch comes before the pill, which is appended later, and so pushes it to the right
    // end of the line.
    secondLine_->addStretch(1);
    column->addLayout(secondLine_);

    const QStringList shownTags = meeting_fields::rowTags(meeting_.tags);
    if (!shownTags.isEmpty()) {
        auto* third = new QHBoxLayout;
        third->setSpacing(4);
        for (const QString& tag : shownTags) {
            auto* chip = new TQTag(tag, this);
            third->addWidget(chip);
            tags_.append(chip);
        }
        third->addStretch(1);
        column->addLayout(third);
    }
    // Has to come last, because the pill is added to the new secondLine_.
    refreshFromLibrary();
}

void MeetingRowView::refreshFromLibrary() {
    // A meeting waiting for the speech model is not shown as failed.
    QString reason = meeting_.failureReason;
    // The row's own reason stands when there is no library or it does not list this meeting.
    if (library_) {
        for (const Meeting& listed : library_->meetings()) {
            if (listed.id == meeting_.id) reason = listed.failureReason;
        }
    }
    TQStatusPill::showStatus(pill_, meetingPillStatus(currentStatus(), reason), this,
                             [this](TQStatusPill* pill) { secondLine_->addWidget(pill); });
    // The selection is painted in paintEvent() and not by a child widget, so a changed selection
    // shows only after a repaint.
    update();
}

void MeetingRowView::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    // The selected row sits on the soft accent; others stay clear.
    if (!isSelected()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ContinuousShape::roundedRect(QRectF(rect()), 7), Palette::accentSoft().resolve(this));
}

}  // namespace tandro
