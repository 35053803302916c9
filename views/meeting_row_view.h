#pragma once

#include "core/meeting.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;

namespace tandro {

class DesignText;
class MeetingLibrary;
class SymbolView;
class TQStatusPill;
class TQTag;

// One meeting in the sidebar list: title and relative date, the first two
// attendees, the duration, the status pill and up to three tags, highlighted
// while it is the library's selected meeting. Title, date, attendees, duration
// and tags come from the row's own value; the status and the selection follow
// the library.
class MeetingRowView : public QWidget {
    Q_OBJECT

public:
    MeetingRowView(Meeting meeting, MeetingLibrary* library, QWidget* parent = nullptr);

    void setMeeting(const Meeting& meeting);
    const Meeting& meeting() const { return meeting_; }

    // Which of the row's optional parts a meeting shows (attendees, duration,
    // status pill, tags): rows of the same shape have the same height.
    static int layoutShape(const Meeting& meeting);

    bool isSelected() const;
    MeetingStatus currentStatus() const;

    DesignText* titleText() const { return title_; }
    DesignText* dateText() const { return date_; }
    // Null when the meeting has no attendees.
    QWidget* attendeesGroup() const { return attendeesGroup_; }
    DesignText* attendeesText() const { return attendeesText_; }
    // Null when the meeting has no duration.
    DesignText* durationText() const { return duration_; }
    // Null when no pill is shown.
    TQStatusPill* statusPill() const { return pill_; }
    QList<TQTag*> tags() const { return tags_; }

public slots:
    // Follows the library's status and selection.
    void refreshFromLibrary();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();

    Meeting meeting_;
    QPointer<MeetingLibrary> library_;

    DesignText* title_ = nullptr;
    DesignText* date_ = nullptr;
    QWidget* attendeesGroup_ = nullptr;
    DesignText* attendeesText_ = nullptr;
    DesignText* duration_ = nullptr;
    TQStatusPill* pill_ = nullptr;
    QHBoxLayout* secondLine_ = nullptr;
    QList<TQTag*> tags_;
};

}  // namespace tandro
