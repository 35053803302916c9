/*
 * Plays the desktop portal on a test's bus connection. CreateSession records the session path that
 * BindShortcuts and press() then compare with or send, so a session has to be created first. Both
 * calls return a request path at once, and their results follow as a Response signal from the
 * event loop, which the test must keep running.
 */
#pragma once

#include "platform/key_events/portal_global_shortcut_source.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace tandro::test {

inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The portal's side: answers each request on its request object, as the real portal does.
class StandInPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")

public:
    explicit StandInPortal(QDBusConnection bus) : bus_(std::move(bus)) {}

    QString session;
    QStringList boundIds;

    // The user presses (true) or releases the bound shortcut's keys.
    void press(bool down, const QString& inSession = {}) {
        QDBusMessage signal = QDBusMessage::createSignal(kPortalPath, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                         down ? QStringLiteral("Activated") : QStringLiteral("Deactivated"));
        // The arguments go out in the order session handle, shortcut id, timestamp, options; an
        // empty inSession means the session created last.
        signal << QVariant::fromValue(QDBusObjectPath(inSession.isEmpty() ? session : inSession))
               << QStringLiteral("dictation-trigger") << qulonglong(1000) << QVariantMap{};
        bus_.send(signal);
    }

public slots:
    // Qt fills in the trailing QDBusMessage itself, so it is not part of the D-Bus signature; it
    // supplies the caller's bus name.
    QDBusObjectPath CreateSession(const QVariantMap& options, const QDBusMessage& message) {
        const QString sender = escaped(message.service());
        session = kPortalPath + QStringLiteral("/session/") + sender + u'/' +
                  options.value(QStringLiteral("session_handle_token")).toString();
        return respond(message, options, {{QStringLiteral("session_handle"), session}});
    }
    QDBusObjectPath BindShortcuts(const QDBusObjectPath& sessionPath, const QList<tandro::PortalShortcut>& shortcuts,
                                  const QString&, const QVariantMap& options, const QDBusMessage& message) {
        // A bind for another session records no ids, yet still gets a success response below.
        if (sessionPath.path() == session) {
            for (const auto& shortcut : shortcuts) boundIds << shortcut.id;
        }
        return respond(message, options, {});
    }

private:
    // Turns a unique bus name into a path element: ":1.42" becomes "1_42".
    static QString escaped(QString sender) {
        sender.remove(0, 1);
        return sender.replace(u'.', u'_');
    }
    QDBusObjectPath respond(const QDBusMessage& message, const QVariantMap& options, const QVariantMap& results) {
        const QString path = kPortalPath + QStringLiteral("/request/") + escaped(message.service()) + u'/' +
                             options.value(QStringLiteral("handle_token")).toString();
        // The zero timer holds the signal back until the slot has returned, so the caller gets the
        // request path before the response.
        QTimer::singleShot(0, this, [this, path, results] {
            QDBusMessage response =
                QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            // Response code 0 means success.
            response << uint(0) << results;
            bus_.send(response);
        });
        return QDBusObjectPath(path);
    }

    QDBusConnection bus_;
};

}  // namespace tandro::test
