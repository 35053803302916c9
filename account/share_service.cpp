/*
 * Holds the toast, popover and has-shared flags, writes what must outlast a run to the user
 * defaults, and builds the campaign links. Setters change the field before they emit, so a slot
 * that calls the getter already sees the new value. Opening the popover, snoozing and recording a
 * share go through these setters and add their own stored keys. The snooze date written here comes
 * back through toastSnoozedUntil, which the toast rule compares with now().
 */
#include "account/share_service.h"

#include "account/analytics_service.h"

#include <QDateTime>

namespace tandro {

namespace {

constexpr const char* kDomain = "tandro.app";

}  // namespace

// `defaults` must be non-null and outlive the service, because it is dereferenced here and only a
// reference is kept.
ShareService::ShareService(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      defaults_(*dependencies.defaults),
      track_(std::move(dependencies.track)),
      now_(std::move(dependencies.now)) {
    // Filled directly rather than through setHasUsedShare, so loading neither writes the key back
    // nor emits a signal.
    hasUsedShare_ = defaults_.boolValue(kUsedKey).value_or(false);
}

ShareService& ShareService::shared() {
    // Built on the first call and never deleted, so the returned reference stays valid until the
    // process ends.
    static ShareService* service = [] {
        Dependencies dependencies;
        dependencies.defaults = &UserDefaults::standard();
        dependencies.track = [](const std::string& name) { AnalyticsService::shared().track(name); };
        return new ShareService(std::move(dependencies));
    }();
    return *service;
}

QString ShareService::webSiteDomain() { return QString::fromLatin1(kDomain); }

QString ShareService::webSiteURL() { return QStringLiteral("https://") + webSiteDomain(); }

QString ShareService::defaultShareMessage() {
    return QStringLiteral("Voice type at 200+ wpm (words per min) + record and summarize meeting notes. ") +
           webSiteDomain();
}

// `content` goes into the query unescaped, so callers pass plain words: ShareTarget::copyLink
// makes the link end in "utm_content=copy_link".
QUrl ShareService::linkWithContent(const QString& content) {
    return QUrl(webSiteURL() +
                QStringLiteral("?utm_source=tandro_app&utm_medium=share&utm_campaign=in_app_share&utm_content=") +
                content);
}

QUrl ShareService::shareURL(ShareTarget target) { return linkWithContent(shareTargetContent(target)); }

QUrl ShareService::moreOptionsURL() { return linkWithContent(QStringLiteral("more_options")); }

void ShareService::setShowToast(bool value) {
    showToast_ = value;
    emit showToastChanged(value);
}

void ShareService::setShowSharePopover(bool value) {
    showSharePopover_ = value;
    emit showSharePopoverChanged(value);
}

void ShareService::setHasUsedShare(bool value) {
    hasUsedShare_ = value;
    defaults_.setBool(kUsedKey, value);
    emit hasUsedShareChanged(value);
}

void ShareService::openSharePopover() {
    setShowToast(false);
    setShowSharePopover(true);
    defaults_.setBool(kToastSeenKey, true);
}

void ShareService::presentToast() { setShowToast(true); }

void ShareService::hideToast() { setShowToast(false); }

void ShareService::snoozeToast() {
    // Seven calendar days in local time, so a change to or from summer time
    // keeps the time of day.
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now_().time_since_epoch()).count();
    const QDateTime until = QDateTime::fromMSecsSinceEpoch(nowMs).addDays(kSnoozeDays);
    if (until.isValid()) {
        defaults_.setDate(kSnoozedUntilKey,
                          Clock::time_point(std::chrono::milliseconds(until.toMSecsSinceEpoch())));
    } else {
        // Dropping the key keeps an earlier snooze date from staying in force when the new one
        // cannot be computed.
        defaults_.remove(kSnoozedUntilKey);
    }
    setShowToast(false);
}

std::optional<ShareService::Clock::time_point> ShareService::toastSnoozedUntil() const {
    return defaults_.dateValue(kSnoozedUntilKey);
}

void ShareService::recordShare() {
    setHasUsedShare(true);
    // A missing count reads as 0, so the first share stores 1.
    defaults_.setInt(kCountKey, defaults_.intValue(kCountKey).value_or(0) + 1);
    // An empty std::function throws when called, hence the test.
    if (track_) track_("share_sent");
}

}  // namespace tandro
