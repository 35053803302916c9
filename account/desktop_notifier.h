#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

namespace tandro {

// Shows notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus).
//
// Each notification has an identifier of ours. The service numbers what it
// shows; the number answered for an identifier is kept, so a later notification
// with the same identifier replaces the earlier one instead of adding another.
// Calls never wait for the service, and a missing service or a refused call is
// ignored. Use from the thread that owns the object.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kServiceName = "org.freedesktop.Notifications";

    explicit DesktopNotifier(QDBusConnection connection = QDBusConnection::sessionBus(),
                             QString service = QString::fromLatin1(kServiceName), QObject* parent = nullptr);

    // `keepInList` false asks the service not to keep the notification once its
    // banner is gone (the "transient" hint).
    virtual void post(const QString& identifier, const QString& title, const QString& body, bool keepInList);

private:
    struct Request {
        QString title;
        QString body;
        bool keepInList = true;
    };

    void send(const QString& identifier, const Request& request);

    QDBusConnection connection_;
    QString service_;
    // The service's number of the notification last shown for each identifier.
    QHash<QString, uint> shown_;
    // Identifiers whose Notify call has not been answered yet, with the newest
    // request made for them meanwhile, sent once the answer is in.
    QSet<QString> inFlight_;
    QHash<QString, Request> waiting_;
};

}  // namespace tandro
