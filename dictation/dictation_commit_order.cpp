/*
 * Keeps a queue of sessions in the order they began and releases texts only from its front.
 * `began` appends an entry, `settle` fills it in and then removes the settled run at the front,
 * handing back those with text.
 */
#include "dictation/dictation_commit_order.h"

#include <algorithm>

namespace tandro {

void DictationCommitOrder::began(std::int64_t session) {
    // A session still awaited keeps its first place.
    if (awaits(session)) return;
    entries_.push_back({session, false, {}});
}

bool DictationCommitOrder::awaits(std::int64_t session) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [session](const Entry& entry) { return entry.session == session && !entry.settled; });
}

std::vector<std::int64_t> DictationCommitOrder::awaited() const {
    std::vector<std::int64_t> sessions;
    for (const Entry& entry : entries_) {
        if (!entry.settled) sessions.push_back(entry.session);
    }
    return sessions;
}

std::vector<DictationCommitOrder::Commit> DictationCommitOrder::settle(Commit commit) {
    auto found = std::find_if(entries_.begin(), entries_.end(), [&commit](const Entry& entry) {
        return entry.session == commit.session && !entry.settled;
    });
    if (found == entries_.end()) return {};
    found->settled = true;
    found->commit = std::move(commit);
    std::vector<Commit> due;
    // With 1, 2 and 3 begun, settling 2 gives nothing; settling 1 then gives 1 and 2, and 3 stays
    // queued.
    while (!entries_.empty() && entries_.front().settled) {
        if (!entries_.front().commit.text.empty()) due.push_back(std::move(entries_.front().commit));
        entries_.pop_front();
    }
    return due;
}

}  // namespace tandro
