/*
 * Turns changes in the meeting list into desktop notifications. A signal from the library makes
 * start()'s handler copy the list and queue it; meetingsChanged() then compares it with the
 * meetings already noted, and post() decides whether the notification stays in the desktop's list.
 * The first list handled is noted without announcing anything. recordingStopped() goes to the
 * notifier directly.
 */
#include "account/notification_service.h"

#include "core/meeting_library.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace tandro {

namespace {

// Without a GUI application object, as in a console program, the answer is false.
bool guiApplicationInFront() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app != nullptr && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace

// Both references have to outlive the service. An empty function is replaced here, so post() can
// call applicationInFront_ unchecked.
NotificationService::NotificationService(UserDefaults& defaults, DesktopNotifier& notifier,
                                         std::function<bool()> applicationInFront, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      notifier_(notifier),
      applicationInFront_(applicationInFront ? std::move(applicationInFront) : guiApplicationInFront) {}

NotificationService& NotificationService::shared() {
    // Both objects are created on first use and are not deleted, so no destructor depends on the
    // order of teardown at exit.
    static DesktopNotifier* notifier = new DesktopNotifier();
    static NotificationService* service = new NotificationService(UserDefaults::standard(), *notifier);
    return *service;
}

void NotificationService::start(MeetingLibrary& library) {
    // On the first start the connection is still empty and this does nothing.
    disconnect(subscription_);
    // Each list is taken when the library announces it and handled on the next
    // turn of the main loop, starting with the list it holds now.
    auto deliver = [this](QList<Meeting> meetings) {
        // With `this` as context, a queued call is dropped if the service is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, meetings = std::move(meetings)] { meetingsChanged(meetings); }, Qt::QueuedConnection);
    };
    subscription_ = connect(&library, &MeetingLibrary::meetingsChanged, this,
                            [deliver, &library] { deliver(library.meetings()); }, Qt::DirectConnection);
    deliver(library.meetings());
}

void NotificationService::start() { start(MeetingLibrary::shared()); }

// Compared with false instead of tested for truth, so that a missing value counts as on.
bool NotificationService::switchIsOn(const char* key) const { return defaults_.boolValue(key) != false; }

// Example: a meeting that is summarizing in the first list is noted silently; when a later list
// shows it as ready, "Summary ready" is posted, because each kind has its own set. A meeting seen
// as ready without a summarizing list before it gets no "Transcript ready".
void NotificationService::meetingsChanged(const QList<Meeting>& meetings) {
    const bool announce = sawFirstList_;
    sawFirstList_ = true;
    for (const Meeting& meeting : meetings) {
        if (meeting.status == MeetingStatus::summarizing) {
            if (notifiedTranscript_.contains(meeting.id)) continue;
            // Recorded before the switch is read: turning it on later does not
            // bring back what was passed over.
            notifiedTranscript_.insert(meeting.id);
            if (!announce || !switchIsOn("notifyTranscriptReady")) continue;
            post(QStringLiteral("transcript-") + uuidText(meeting.id), QStringLiteral("Transcript ready"),
                 meeting.title);
        } else if (meeting.status == MeetingStatus::ready) {
            if (notifiedSummary_.contains(meeting.id)) continue;
            notifiedSummary_.insert(meeting.id);
            if (!announce || !switchIsOn("notifySummaryReady")) continue;
            post(QStringLiteral("summary-") + uuidText(meeting.id), QStringLiteral("Summary ready"), meeting.title);
        }
    }
}

void NotificationService::recordingStopped(const QString& reason) {
    // The fixed identifier is shared by all such stops, and the last argument keeps the
    // notification in the list even while the application is in front.
    notifier_.post(QStringLiteral("recording-stopped"), QStringLiteral("Recording stopped"), reason, true);
}

NotificationService::PresentationOptions NotificationService::presentationOptions() const {
    PresentationOptions options;
    options.list = switchIsOn("showInNotificationCenter");
    return options;
}

void NotificationService::post(const QString& identifier, const QString& title, const QString& body) {
    // Out of the application's view every notification is kept in the list.
    const bool keepInList = !applicationInFront_() || presentationOptions().list;
    notifier_.post(identifier, title, body, keepInList);
}

}  // namespace tandro
