/*
 * Sends notifications over D-Bus without blocking, with at most one unanswered Notify call per
 * identifier. post sends a request or parks it; the answer records the service's number and
 * releases the parked request, which then replaces the shown notification.
 */
#include "account/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace tandro {

DesktopNotifier::DesktopNotifier(QDBusConnection connection, QString service, QObject* parent)
    : QObject(parent), connection_(std::move(connection)), service_(std::move(service)) {}

void DesktopNotifier::post(const QString& identifier, const QString& title, const QString& body, bool keepInList) {
    Request request{title, body, keepInList};
    if (inFlight_.contains(identifier)) {
        // Until the answer arrives the number to replace is unknown, and a second call could add a
        // duplicate. insert overwrites, so of quick posts A, B and C, only A and C are sent.
        waiting_.insert(identifier, request);
        return;
    }
    send(identifier, request);
}

void DesktopNotifier::send(const QString& identifier, const Request& request) {
    // Returns before the identifier enters inFlight_, so a later post is not left waiting.
    if (!connection_.isConnected()) return;

    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tandro"));
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    if (!request.keepInList) hints.insert(QStringLiteral("transient"), true);

    QDBusMessage call = QDBusMessage::createMethodCall(service_, QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("Notify"));
    // Number 0 asks for a new notification; -1 leaves the expiry time to the service.
    call << QStringLiteral("Tandro") << shown_.value(identifier, 0u) << QString() << request.title << request.body
         << QStringList() << hints << -1;

    inFlight_.insert(identifier);
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, identifier](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        QDBusPendingReply<uint> reply = *done;
        if (!reply.isError()) shown_.insert(identifier, reply.value());
        // Cleared on errors too, and before send, which inserts the identifier again.
        inFlight_.remove(identifier);
        if (auto next = waiting_.find(identifier); next != waiting_.end()) {
            // Copied because erase invalidates the iterator.
            Request request = *next;
            waiting_.erase(next);
            send(identifier, request);
        }
    });
}

}  // namespace tandro
