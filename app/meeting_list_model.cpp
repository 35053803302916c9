#include "app/meeting_list_model.h"

namespace tandro {

void MeetingListModel::setGroups(QList<DayGroup> groups) {
    beginResetModel();
    groups_ = std::move(groups);
    rows_.clear();
    for (int g = 0; g < groups_.size(); ++g) {
        rows_.push_back({g, -1});
        const int count = static_cast<int>(groups_[g].meetings.size());
        for (int m = 0; m < count; ++m) rows_.push_back({g, m});
    }
    endResetModel();
}

int MeetingListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

const Meeting* MeetingListModel::meetingAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size()) || rows_[row].meeting < 0) return nullptr;
    return &groups_[rows_[row].group].meetings[rows_[row].meeting];
}

const QString* MeetingListModel::sectionAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size()) || rows_[row].meeting >= 0) return nullptr;
    return &groups_[rows_[row].group].name;
}

QVariant MeetingListModel::data(const QModelIndex& index, int role) const {
    if (const Meeting* meeting = meetingAt(index.row())) {
        if (role == kMeetingIdRole) return meeting->id;
        if (role == Qt::DisplayRole) return meeting->title;
    } else if (const QString* name = sectionAt(index.row())) {
        if (role == kSectionNameRole) return *name;
    }
    return {};
}

Qt::ItemFlags MeetingListModel::flags(const QModelIndex& index) const {
    if (!meetingAt(index.row())) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

int MeetingListModel::rowOf(const QUuid& id) const {
    for (int row = 0; row < static_cast<int>(rows_.size()); ++row) {
        const Meeting* meeting = meetingAt(row);
        if (meeting && meeting->id == id) return row;
    }
    return -1;
}

QStringList MeetingListModel::sectionNames() const {
    QStringList names;
    for (const DayGroup& group : groups_) names.append(group.name);
    return names;
}

}  // namespace tandro
