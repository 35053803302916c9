#pragma once

#include "account/share_target.h"
#include "platform/defaults/user_defaults.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tandro {

// The share-with-a-friend feature: whether the invitation toast and the share
// popover are shown, whether the user has ever shared, until when the toast is
// snoozed; the tracked share links; and the record of every share (user
// defaults and the "share_sent" usage event).
//
// Main thread only; every write of a published field emits its signal.
class ShareService : public QObject {
    Q_OBJECT

public:
    using Clock = std::chrono::system_clock;

    static constexpr const char* kUsedKey = "tandro.share.used";
    static constexpr const char* kToastSeenKey = "tandro.share.toast.seen";
    static constexpr const char* kSnoozedUntilKey = "tandro.share.toast.snoozedUntil";
    static constexpr const char* kCountKey = "tandro.share.count.local";
    static constexpr int kSnoozeDays = 7;

    struct Dependencies {
        UserDefaults* defaults = nullptr;
        // Reports a named usage event (AnalyticsService::track).
        std::function<void(const std::string& name)> track;
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
    };

    explicit ShareService(Dependencies dependencies, QObject* parent = nullptr);

    // The application's service on the standard user defaults and analytics.
    static ShareService& shared();

    // The product's web site: its bare domain and its root address.
    static QString webSiteDomain();
    static QString webSiteURL();
    // The popover's message before the user edits it.
    static QString defaultShareMessage();

    // The site root with the campaign query source, medium, campaign, content
    // in that order (no slash before "?").
    static QUrl shareURL(ShareTarget target);
    static QUrl moreOptionsURL();

    bool showToast() const { return showToast_; }
    bool showSharePopover() const { return showSharePopover_; }
    bool hasUsedShare() const { return hasUsedShare_; }

    void setShowSharePopover(bool value);
    // Stores the value under "tandro.share.used" on every assignment.
    void setHasUsedShare(bool value);

    // Hides the toast, opens the popover and marks the toast as seen for good.
    void openSharePopover();
    void presentToast();
    void hideToast();
    // Hides the toast and keeps it away for 7 calendar days.
    void snoozeToast();
    // The stored snooze date; nothing when absent or not a date.
    std::optional<Clock::time_point> toastSnoozedUntil() const;
    // One completed share: used, count plus one, "share_sent".
    void recordShare();

    UserDefaults& defaults() { return defaults_; }
    Clock::time_point now() const { return now_(); }

signals:
    void showToastChanged(bool value);
    void showSharePopoverChanged(bool value);
    void hasUsedShareChanged(bool value);

private:
    void setShowToast(bool value);
    static QUrl linkWithContent(const QString& content);

    UserDefaults& defaults_;
    std::function<void(const std::string&)> track_;
    std::function<Clock::time_point()> now_;
    bool showToast_ = false;
    bool showSharePopover_ = false;
    bool hasUsedShare_ = false;
};

}  // namespace tandro
