/*
 * Walks the meeting list, marks each ready meeting that has notes as handled, and presents the
 * toast when one passes the remaining checks.
 */
#include "account/share_toast_rule.h"

#include <filesystem>
#include <system_error>

namespace tandro {

bool ShareToastRule::meetingsChanged(const std::vector<Meeting>& meetings, ShareService& service) {
    bool presented = false;
    for (const Meeting& meeting : meetings) {
        if (meeting.status != MeetingStatus::ready) continue;
        // With the error code, a failed lookup counts as no notes instead of throwing, and the
        // meeting is tried again next time.
        std::error_code error;
        if (meeting.folderURL.empty() || !std::filesystem::exists(meeting.folderURL / "summary.md", error)) continue;
        if (handled_.contains(meeting.id)) continue;
        // Marked before the checks below, so a short or snoozed meeting is not reconsidered later.
        handled_.insert(meeting.id);
        if (service.defaults().boolValue(ShareService::kToastSeenKey).value_or(false)) continue;
        if (meeting.durationSeconds < kMinimumSeconds) continue;
        const auto snoozedUntil = service.toastSnoozedUntil();
        if (!snoozedUntil || *snoozedUntil <= service.now()) {
            service.presentToast();
            presented = true;
        }
    }
    return presented;
}

}  // namespace tandro
