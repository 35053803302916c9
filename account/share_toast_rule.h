#pragma once

#include "account/share_service.h"
#include "core/meeting.h"

#include <QSet>
#include <QUuid>

#include <vector>

namespace tandro {

// When the share invitation comes up: after a change of the meeting list, the
// first ready meeting with notes ("summary.md" in its folder) that this rule has
// not looked at before, lasted at least 300 seconds, and finds the toast neither
// seen nor snoozed. Every ready meeting with notes is looked at once, whatever
// the outcome, for as long as the rule (the window showing the toast) lives.
class ShareToastRule {
public:
    static constexpr std::int64_t kMinimumSeconds = 300;

    // Checks the list after a change; presents the toast through `service` when
    // due and answers whether it did.
    bool meetingsChanged(const std::vector<Meeting>& meetings, ShareService& service);

private:
    QSet<QUuid> handled_;
};

}  // namespace tandro
