/*
 * Gets trigger key reports from the desktop portal over D-Bus, as a chain of asynchronous steps.
 * install() subscribes to the signals and asks for a session; handleResponse() takes the session
 * handle from the answer and calls bindShortcut(), whose own answer sets bound_. Only then do
 * Activated and Deactivated reach the handlers, as fnChanged(true) and fnChanged(false). remove()
 * closes the session and resets the state, so that install() can start the chain again.
 */
#include "platform/key_events/portal_global_shortcut_source.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>

namespace tandro {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

}  // namespace

// Writes the shortcut as one D-Bus structure, id first and then properties; the reading operator
// below must keep the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Qt can marshal these types inside a QVariant only once they are registered, which bindShortcut()
// relies on. The static local makes repeated calls cost nothing.
void registerPortalShortcutTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcutList>();
        return true;
    }();
    (void)registered;
}

PortalGlobalShortcutSource::PortalGlobalShortcutSource(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection)) {
    registerPortalShortcutTypes();
}

PortalGlobalShortcutSource::~PortalGlobalShortcutSource() {
    remove();
}

// Working the path out beforehand lets the caller subscribe before the request exists. For the
// connection name ":1.42" and the token "tandro_bind_2" it ends in "/request/1_42/tandro_bind_2".
QString PortalGlobalShortcutSource::requestPath(const QString& token) const {
    // The portal's request objects live at .../request/<sender without ':' and '.' as '_'>/<token>.
    QString sender = connection_.baseService();
    sender.remove(0, sender.startsWith(u':') ? 1 : 0);
    sender.replace(u'.', u'_');
    return kPath + QStringLiteral("/request/") + sender + u'/' + token;
}

// True means that the session was asked for, not that the shortcut works: that is known only when
// bound_ is set. A second call while installed keeps the first handlers, and after a refusal
// installed_ stays true, so a new attempt needs remove() first.
bool PortalGlobalShortcutSource::install(FnKeyHandlers handlers) {
    if (installed_) return true;
    handlers_ = std::move(handlers);
    if (!connection_.isConnected() || !connection_.interface() ||
        !connection_.interface()->isServiceRegistered(kService).value()) {
        return false;
    }
    installed_ = true;
    // The counter goes up for every request, so a reinstall never listens on the path of an
    // earlier one.
    const QString token = QStringLiteral("tandro_create_%1").arg(++tokenCounter_);
    createPath_ = requestPath(token);
    // Subscribed before the call: the portal may answer before the call returns.
    connection_.connect(kService, createPath_, kRequestInterface, QStringLiteral("Response"), this,
                        SLOT(handleResponse(uint, QVariantMap, QDBusMessage)));
    connection_.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                        SLOT(handleActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    connection_.connect(kService, kPath, kInterface, QStringLiteral("Deactivated"), this,
                        SLOT(handleDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CreateSession"));
    call << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("session_handle_token"), QStringLiteral("tandro_session_%1").arg(tokenCounter_)}};
    connection_.asyncCall(call);
    return true;
}

// Runs only once session_ is known, since the call names the session. It uses a fresh token, so
// its answer arrives on a path different from that of the session request.
void PortalGlobalShortcutSource::bindShortcut() {
    const QString token = QStringLiteral("tandro_bind_%1").arg(++tokenCounter_);
    bindPath_ = requestPath(token);
    connection_.connect(kService, bindPath_, kRequestInterface, QStringLiteral("Response"), this,
                        SLOT(handleResponse(uint, QVariantMap, QDBusMessage)));
    PortalShortcutList shortcuts{PortalShortcut{
        QString::fromLatin1(shortcutId),
        {{QStringLiteral("description"), QStringLiteral("Dictation: hold to speak, double-tap to start or stop")}}}};
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("BindShortcuts"));
    // The order here is the argument order of the D-Bus method. The session handle is kept as text
    // and has to be wrapped, because the method takes an object path.
    call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    connection_.asyncCall(call);
}

// Both requests answer through this slot and are told apart by the object path of the message.
// Each path is cleared once matched, so a repeated answer is ignored, as is one that comes after
// remove().
void PortalGlobalShortcutSource::handleResponse(uint response, const QVariantMap& results, const QDBusMessage& message) {
    if (!installed_) return;
    const QString path = message.path();
    if (path == createPath_) {
        createPath_.clear();
        if (response != 0) return;  // refused or cancelled: the source stays inactive
        session_ = results.value(QStringLiteral("session_handle")).toString();
        if (!session_.isEmpty()) bindShortcut();
    } else if (path == bindPath_) {
        bindPath_.clear();
        bound_ = response == 0;
    }
}

// The signal comes from the portal's one shared object, so the session and the shortcut id are
// both checked before it counts as ours.
void PortalGlobalShortcutSource::handleActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                                 const QVariantMap&) {
    if (!bound_ || session.path() != session_ || id != QLatin1String(shortcutId)) return;
    if (handlers_.fnChanged) handlers_.fnChanged(true);
}

void PortalGlobalShortcutSource::handleDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                                   const QVariantMap&) {
    if (!bound_ || session.path() != session_ || id != QLatin1String(shortcutId)) return;
    if (handlers_.fnChanged) handlers_.fnChanged(false);
}

void PortalGlobalShortcutSource::remove() {
    if (!installed_) return;
    // A session exists only if the first answer brought a handle. The call is sent without waiting
    // for a reply, so remove() doesn't block.
    if (!session_.isEmpty()) {
        connection_.asyncCall(QDBusMessage::createMethodCall(kService, session_, QStringLiteral("org.freedesktop.portal.Session"),
                                                             QStringLiteral("Close")));
    }
    connection_.disconnect(kService, QString(), kRequestInterface, QStringLiteral("Response"), this,
                           SLOT(handleResponse(uint, QVariantMap, QDBusMessage)));
    connection_.disconnect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                           SLOT(handleActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    connection_.disconnect(kService, kPath, kInterface, QStringLiteral("Deactivated"), this,
                           SLOT(handleDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    // Clearing these makes the slots drop signals that are still on their way, and lets install()
    // run in full again.
    installed_ = false;
    bound_ = false;
    session_.clear();
    createPath_.clear();
    bindPath_.clear();
}

}  // namespace tandro
