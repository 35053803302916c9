/*
 * Flattens the day groups into one vector of rows, each either a header or a position in the kept
 * meeting list. setGroups() alone changes this state. The other methods read it, mostly through
 * meetingAt() and sectionAt(), which check the range and tell the two kinds of row apart. The
 * pointers those two return hold only until the next reset.
 */
#include "app/meeting_list_model.h"

#include "core/design/tq_status_pill.h"
#include "views/detail_tab.h"

#include <algorithm>
#include <optional>

namespace tandro {

void MeetingListModel::setGroups(const QList<Meeting>& meetings, const QList<DayGroupPositions>& groups) {
    std::vector<Row> rows;
    std::size_t count = 0;
    // One header per group plus its meetings: groups with 2 and 1 positions give 3 + 2 = 5 rows.
    for (const DayGroupPositions& group : groups) count += 1 + group.positions.size();
    rows.reserve(count);
    QStringList sections;
    for (int g = 0; g < groups.size(); ++g) {
        sections.append(groups[g].name);
        rows.push_back({g, -1});
        for (const qsizetype position : groups[g].positions) rows.push_back({g, position});
    }
    // A search result that adds nothing (transcript matches among meetings
    // already listed, a text that keeps the same matches) changes no row.
    if (rows == rows_ && sections == sections_ && meetings.isSharedWith(meetings_)) return;
    // Equal rows still lead here when the list does not share its data with the kept one, as the
    // same positions may then name changed meetings. All three members change within the reset,
    // because the rows index into the other two.
    beginResetModel();
    meetings_ = meetings;
    sections_ = std::move(sections);
    rows_ = std::move(rows);
    endResetModel();
}

int MeetingListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent, which is a row, has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

const Meeting* MeetingListModel::meetingAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size()) || rows_[row].meeting < 0) return nullptr;
    return &meetings_[rows_[row].meeting];
}

const QString* MeetingListModel::sectionAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size()) || rows_[row].meeting >= 0) return nullptr;
    return &sections_[rows_[row].group];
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

// With rows header, meeting, header, asking from 0 gives 1. Asking from 2 finds nothing ahead and
// goes back to 1, and so does 9, which is clamped to 2 first.
int MeetingListModel::meetingRowFrom(int row) const {
    const int count = static_cast<int>(rows_.size());
    if (count == 0) return -1;
    row = std::clamp(row, 0, count - 1);
    for (int next = row; next < count; ++next) {
        if (rows_[next].meeting >= 0) return next;
    }
    for (int previous = row - 1; previous >= 0; --previous) {
        if (rows_[previous].meeting >= 0) return previous;
    }
    return -1;
}

namespace {

bool pulses(const Meeting& meeting) {
    const std::optional<MeetingStatus> pill = pillStatus(meeting.status);
    return pill && TQStatusPill::lookFor(*pill).hasDot;
}

}  // namespace

bool MeetingListModel::rowPulses(int row) const {
    const Meeting* meeting = meetingAt(row);
    return meeting && pulses(*meeting);
}

// The sign is tested before the lookup, since a header's -1 is no valid position.
bool MeetingListModel::anyRowPulses() const {
    return std::any_of(rows_.begin(), rows_.end(),
                       [this](const Row& row) { return row.meeting >= 0 && pulses(meetings_[row.meeting]); });
}

QStringList MeetingListModel::sectionNames() const { return sections_; }

}  // namespace tandro
