#pragma once

#include "core/meeting_library.h"

#include <QAbstractListModel>
#include <QUuid>

#include <vector>

namespace tandro {

// The rows of the sidebar list: for each day group a header row, then one row
// per meeting of the group. Holds the library's list it was last given (a
// shared copy, so the list may change in the library meanwhile) and the
// groups as positions in it; the view asks only for the rows it shows.
class MeetingListModel : public QAbstractListModel {
    Q_OBJECT

public:
    // A header row's group name (Qt::UserRole) and a meeting row's id.
    static constexpr int kSectionNameRole = Qt::UserRole;
    static constexpr int kMeetingIdRole = Qt::UserRole + 1;

    explicit MeetingListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    // Shows `groups`, positions in `meetings`: one reset, however many rows
    // there are, and none when the rows stay the same.
    void setGroups(const QList<Meeting>& meetings, const QList<DayGroupPositions>& groups);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Headers can be neither selected nor reached with the keyboard.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The meeting of a row; null for a header row or a row out of range.
    const Meeting* meetingAt(int row) const;
    // The group name of a header row; null for a meeting row.
    const QString* sectionAt(int row) const;
    // The row of the meeting with `id`, or -1.
    int rowOf(const QUuid& id) const;
    // `row` when it is a meeting row, else the first meeting row after it
    // (a header's own meetings follow it), else the last one before it; -1
    // when there is no meeting row.
    int meetingRowFrom(int row) const;
    // Whether the row's meeting shows a pulsing status pill (recording,
    // transcribing or summarizing), and whether any row does.
    bool rowPulses(int row) const;
    bool anyRowPulses() const;
    // The group names in order.
    QStringList sectionNames() const;

private:
    struct Row {
        int group;
        qsizetype meeting;  // the position in `meetings_`; -1 for the group's header
        friend bool operator==(const Row&, const Row&) = default;
    };

    QList<Meeting> meetings_;
    QStringList sections_;
    std::vector<Row> rows_;
};

}  // namespace tandro
