#pragma once

#include "core/meeting_library.h"

#include <QAbstractListModel>
#include <QUuid>

#include <vector>

namespace tandro {

// The rows of the sidebar list: for each day group a header row, then one row
// per meeting of the group. Holds the groups it was last given; the view asks
// only for the rows it shows.
class MeetingListModel : public QAbstractListModel {
    Q_OBJECT

public:
    // A header row's group name (Qt::UserRole) and a meeting row's id.
    static constexpr int kSectionNameRole = Qt::UserRole;
    static constexpr int kMeetingIdRole = Qt::UserRole + 1;

    explicit MeetingListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    // Replaces every row (one reset, however many rows there are).
    void setGroups(QList<DayGroup> groups);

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
    // The group names in order.
    QStringList sectionNames() const;

private:
    struct Row {
        int group;
        int meeting;  // -1 for the group's header
    };

    QList<DayGroup> groups_;
    std::vector<Row> rows_;
};

}  // namespace tandro
