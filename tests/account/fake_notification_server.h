#pragma once

#include "account/desktop_notifier.h"
#include "platform/main_actor/thread_hand_off.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace tandro::test {

// The object a FakeNotificationServer exports: serves the Notify call of
// org.freedesktop.Notifications, records every call and numbers notifications
// the way a real service does: a call that replaces a shown notification keeps
// its number.
class FakeNotificationService : public QObject {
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
    QList<Call> calls_;
    uint nextId_ = 1;
};

// A stand-in for the desktop's notification service on a connection of its
// own to the session bus (reach it at `busName()`); the calls reach the
// service object on the main thread.
class FakeNotificationServer {
public:
    using Call = FakeNotificationService::Call;

    FakeNotificationServer()
        : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                    QStringLiteral("fake-notifications-%1").arg(++instances()))) {
        connection_.registerObject(kPath, service_.get(), QDBusConnection::ExportAllSlots);
    }
    ~FakeNotificationServer() {
        connection_.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(connection_.name());
        // Unregistering waited for any lookup of the service on Qt's D-Bus
        // thread to end (behind a lock inside Qt that the thread sanitizer
        // cannot see): the lookups' mark makes that order visible to it.
        markHandOffReceived(service_.get());
        service_.reset();
    }
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    bool isConnected() const { return connection_.isConnected(); }
    QString busName() const { return connection_.baseService(); }
    const QList<Call>& calls() const { return service_->calls(); }

private:
    // Qt's D-Bus thread looks up the meta-object of an exported object when a
    // call for it arrives; each lookup is marked as handed over to whoever
    // destroys the object.
    class Exported final : public FakeNotificationService {
    public:
        const QMetaObject* metaObject() const override {
            const QMetaObject* meta = FakeNotificationService::metaObject();
            markHandOffSent(this);
            return meta;
        }
    };

    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

    static int& instances() {
        static int count = 0;
        return count;
    }

    std::unique_ptr<FakeNotificationService> service_ = std::make_unique<Exported>();
    QDBusConnection connection_;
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
