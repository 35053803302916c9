#pragma once

#include "account/desktop_notifier.h"
#include "core/meeting.h"
#include "platform/defaults/user_defaults.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>

namespace tandro {

class MeetingLibrary;

// Tells the user through the desktop's notifications when a meeting's transcript
// ("Transcript ready") and its notes ("Summary ready") are ready: at most once per
// meeting and kind in a run of the application, as the switches
// "notifyTranscriptReady" and "notifySummaryReady" allow (on when missing or not a
// Boolean). Only changes that happen while the application runs are announced:
// meetings that are already summarizing or ready when the service starts were
// finished in an earlier run. Lives on the main thread.
class NotificationService : public QObject {
    Q_OBJECT

public:
    // How a notification is shown while the application is in front.
    struct PresentationOptions {
        bool banner = true;
        bool list = true;
        bool sound = true;
        bool operator==(const PresentationOptions&) const = default;
    };

    // `applicationInFront` tells whether the application is the active one now.
    NotificationService(UserDefaults& defaults, DesktopNotifier& notifier,
                        std::function<bool()> applicationInFront = {}, QObject* parent = nullptr);

    // The application's service: standard user defaults, the session bus.
    static NotificationService& shared();

    // Follows `library`'s list of meetings, starting with the list it holds now.
    // Starting again replaces the earlier subscription.
    void start(MeetingLibrary& library);
    void start();

    // Posts what `meetings` makes due. Called for each list the library delivers.
    void meetingsChanged(const QList<Meeting>& meetings);

    // Tells the user that the recording stopped on its own, and why, when the
    // window that would say so is not on screen. Not governed by the switches of
    // the ready notifications: what was said after this point was not recorded.
    void recordingStopped(const QString& reason);

    // While in front, a notification keeps its place in the notification list
    // unless "showInNotificationCenter" holds false.
    PresentationOptions presentationOptions() const;

private:
    bool switchIsOn(const char* key) const;
    void post(const QString& identifier, const QString& title, const QString& body);

    UserDefaults& defaults_;
    DesktopNotifier& notifier_;
    std::function<bool()> applicationInFront_;
    QMetaObject::Connection subscription_;
    QSet<QUuid> notifiedTranscript_;
    QSet<QUuid> notifiedSummary_;
    // The first list after start is what earlier runs left behind.
    bool sawFirstList_ = false;
};

}  // namespace tandro
