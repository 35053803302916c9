#pragma once

#include "platform/key_events/fn_key_source.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace tandro {

// One shortcut as the GlobalShortcuts portal takes it: its id and its properties
// ("description", "preferred_trigger").
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};
using PortalShortcutList = QList<PortalShortcut>;

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);
// Registers the portal's shortcut types with Qt D-Bus (once per process).
void registerPortalShortcutTypes();

// The trigger key on Wayland: one shortcut bound through the desktop's GlobalShortcuts portal
// (org.freedesktop.portal.Desktop on the session bus). The desktop lets the user pick its key
// combination; its Activated and Deactivated signals are the key's press and release. The
// session is created and the shortcut bound asynchronously: `install` answers whether the
// portal offers the interface, `isActive` whether the shortcut is bound.
class PortalGlobalShortcutSource : public QObject, public FnKeySource {
    Q_OBJECT

public:
    // The id of the one shortcut.
    static constexpr const char* shortcutId = "dictation-trigger";

    explicit PortalGlobalShortcutSource(QDBusConnection connection = QDBusConnection::sessionBus(),
                                        QObject* parent = nullptr);
    ~PortalGlobalShortcutSource() override;

    bool install(FnKeyHandlers handlers) override;
    bool isActive() const override { return bound_; }
    void remove() override;
    // The desktop owns the key combination: the choice is shown as the shortcut's preferred trigger
    // only when the shortcut is bound again.
    void setTriggerKey(TriggerKey key) override { triggerKey_ = key; }

    // The session handle once created (empty before).
    QString sessionHandle() const { return session_; }

private slots:
    void handleResponse(uint response, const QVariantMap& results, const QDBusMessage& message);
    void handleActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);
    void handleDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                           const QVariantMap& options);

private:
    QString requestPath(const QString& token) const;
    void bindShortcut();

    QDBusConnection connection_;
    FnKeyHandlers handlers_;
    TriggerKey triggerKey_ = TriggerKey::rightControl;
    QString session_;
    QString createPath_;
    QString bindPath_;
    bool installed_ = false;
    bool bound_ = false;
    int tokenCounter_ = 0;
};

}  // namespace tandro

Q_DECLARE_METATYPE(tandro::PortalShortcut)
