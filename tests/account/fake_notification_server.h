#pragma once

#include "account/desktop_notifier.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace tandro::test {

// A stand-in for the desktop's notification service: it serves the Notify call of
// org.freedesktop.Notifications on a connection of its own to the session bus
// (reach it at `busName()`), records every call and numbers notifications the
// way a real service does: a call that replaces a shown notification keeps its
// number.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QVariantMap hints;
        int expireTimeout = 0;
        uint answeredId = 0;
    };

    FakeNotificationServer()
        : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                    QStringLiteral("fake-notifications-%1").arg(++instances()))) {
        connection_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                   QDBusConnection::ExportAllSlots);
    }
    ~FakeNotificationServer() override {
        connection_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(connection_.name());
    }

    bool isConnected() const { return connection_.isConnected(); }
    QString busName() const { return connection_.baseService(); }
    const QList<Call>& calls() const { return calls_; }

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
        Q_UNUSED(appIcon);
        Q_UNUSED(actions);
        uint id = replacesId != 0 && replacesId < nextId_ ? replacesId : nextId_++;
        calls_.append(Call{appName, replacesId, summary, body, hints, expireTimeout, id});
        return id;
    }

    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

private:
    static int& instances() {
        static int count = 0;
        return count;
    }

    QDBusConnection connection_;
    QList<Call> calls_;
    uint nextId_ = 1;
};

// The real notifier that also keeps each request it was handed.
class RecordingNotifier : public DesktopNotifier {
public:
    struct Posted {
        QString identifier;
        QString title;
        QString body;
        bool keepInList = true;
    };

    using DesktopNotifier::DesktopNotifier;

    void post(const QString& identifier, const QString& title, const QString& body, bool keepInList) override {
        posted.append(Posted{identifier, title, body, keepInList});
        DesktopNotifier::post(identifier, title, body, keepInList);
    }

    QList<Posted> posted;
};

}  // namespace tandro::test
