/*
 * Finds the text field that has the keyboard focus on the desktop and reads or writes its text
 * over AT-SPI. A lookup first makes sure libatspi is connected, then lists the desktop's
 * applications, puts the preferred process in front and walks their object trees until a focused
 * editable object turns up. That object comes back wrapped in an element with a reference of its
 * own, so it stays usable after the lookup. Lookups and elements share one process-wide lock; the
 * trust check and the opening of settings do without it.
 */
#include "platform/accessibility/atspi_accessibility.h"

#include <mutex>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <atspi/atspi.h>
#include <unistd.h>

#include <vector>

namespace tandro {
namespace {

// libatspi keeps one connection and its caches without locks of its own: every call into it,
// from the main thread or a lookup thread, holds this lock.
std::recursive_mutex& atspiLock() {
    // Recursive because focusedElement holds it while ensureConnected takes it again.
    static std::recursive_mutex lock;
    return lock;
}

constexpr int kCallTimeoutMs = 1500;
// Bounds one whole lookup, not one application: the counter runs on from tree to tree.
constexpr int kMaxVisited = 20000;

// The address of the session's accessibility bus, or empty.
QString accessibilityBusAddress() {
    auto session = QDBusConnection::sessionBus();
    if (!session.isConnected()) return {};
    QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                       QStringLiteral("org.a11y.Bus"), session);
    if (!bus.isValid()) return {};
    bus.setTimeout(kCallTimeoutMs);
    QDBusReply<QString> reply = bus.call(QStringLiteral("GetAddress"));
    return reply.isValid() ? reply.value() : QString();
}

class AtspiElement : public AccessibleElement {
public:
    // Takes a reference of its own, so the caller still has to release the one it holds.
    explicit AtspiElement(AtspiAccessible* accessible) : accessible_(accessible) { g_object_ref(accessible_); }
    ~AtspiElement() override {
        std::lock_guard lock(atspiLock());
        g_object_unref(accessible_);
    }

    // Deletes the first selection, if any, and inserts at the place it started; otherwise inserts
    // at the caret. An element without the editable-text interface is refused before anything is
    // changed.
    bool setSelectedText(const std::string& text) override {
        std::lock_guard lock(atspiLock());
        AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(accessible_);
        if (!editable) return false;
        AtspiText* textIface = atspi_accessible_get_text_iface(accessible_);
        GError* error = nullptr;
        // -1 means that no insert position is known yet.
        gint position = -1;
        if (textIface) {
            // Replace the selection when there is one.
            if (atspi_text_get_n_selections(textIface, &error) > 0 && !error) {
                AtspiRange* range = atspi_text_get_selection(textIface, 0, &error);
                // With offsets 3 to 7 selected, those four characters are deleted and the new text
                // goes in at 3. An empty range (start equal to end) is left to the caret path.
                if (range && !error && range->end_offset > range->start_offset) {
                    if (atspi_editable_text_delete_text(editable, range->start_offset, range->end_offset, &error) &&
                        !error) {
                        position = range->start_offset;
                    }
                }
                if (range) g_free(range);
            }
            // A GError must be null again before it is handed to the next call.
            g_clear_error(&error);
            if (position < 0) position = atspi_text_get_caret_offset(textIface, &error);
            g_clear_error(&error);
            g_object_unref(textIface);
        }
        // Without a text interface, or when the caret offset came back negative, the text goes in
        // at the very start.
        if (position < 0) position = 0;
        const gint length = static_cast<gint>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
        const gboolean done = atspi_editable_text_insert_text(editable, position, text.c_str(), length, &error);
        const bool ok = done && !error;
        g_clear_error(&error);
        g_object_unref(editable);
        return ok;
    }

    std::string text() const override {
        std::lock_guard lock(atspiLock());
        AtspiText* textIface = atspi_accessible_get_text_iface(accessible_);
        if (!textIface) return {};
        GError* error = nullptr;
        std::string result;
        const gint count = atspi_text_get_character_count(textIface, &error);
        if (!error && count > 0) {
            // The end offset is exclusive, so 0 to count covers the whole text.
            gchar* chars = atspi_text_get_text(textIface, 0, count, &error);
            if (chars && !error) result = chars;
            g_free(chars);
        }
        g_clear_error(&error);
        g_object_unref(textIface);
        return result;
    }

    int processId() const override {
        std::lock_guard lock(atspiLock());
        GError* error = nullptr;
        const guint pid = atspi_accessible_get_process_id(accessible_, &error);
        g_clear_error(&error);
        return static_cast<int>(pid);
    }

private:
    AtspiAccessible* accessible_;
};

// Depth-first search below an application (depth 0) for the focused editable
// object; answers a new reference. Only the parts on screen are searched: the
// focus lies nowhere else, and every object visited costs calls to the
// application.
AtspiAccessible* findFocusedEditable(AtspiAccessible* node, int depth, int& visited) {
    // The counter is passed by reference through the recursion; once past the limit, each further
    // call returns at once and the search unwinds empty-handed.
    if (++visited > kMaxVisited) return nullptr;
    // The application object itself is not tested for its states, only the objects below it.
    if (depth > 0) {
        AtspiStateSet* states = atspi_accessible_get_state_set(node);
        if (!states) return nullptr;
        const bool showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        const bool focusedEditable = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED) &&
                                     atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
        g_object_unref(states);
        // Tested before the showing state, so a focused editable object counts even when it is not
        // marked as showing. The extra reference outlives the caller's release of the node.
        if (focusedEditable) return static_cast<AtspiAccessible*>(g_object_ref(node));
        if (!showing) return nullptr;
    }
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(node, &error);
    if (error) {
        g_clear_error(&error);
        return nullptr;
    }
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error);
        g_clear_error(&error);
        // A child that cannot be fetched is passed over; its siblings are still searched.
        if (!child) continue;
        AtspiAccessible* found = findFocusedEditable(child, depth + 1, visited);
        // Can be released before the result is looked at, because a found object carries its own
        // reference even when it is this child.
        g_object_unref(child);
        if (found) return found;
    }
    return nullptr;
}

}  // namespace

AtspiAccessibility& AtspiAccessibility::shared() {
    static AtspiAccessibility access;
    return access;
}

// Asks the session bus anew on each call, so the answer follows the bus coming up or going away.
// It neither starts libatspi nor needs its lock.
bool AtspiAccessibility::isTrusted() const {
    return !accessibilityBusAddress().isEmpty();
}

// Only success is remembered, in connected_ under the lock; after a failure the next lookup goes
// through all the steps again.
bool AtspiAccessibility::ensureConnected() {
    std::lock_guard lock(atspiLock());
    if (connected_) return true;
    // libatspi gives up the process when it cannot reach the bus, so it is only
    // started once the bus is known to answer.
    const QString address = accessibilityBusAddress();
    if (address.isEmpty()) return false;
    {
        // The block ends the life of `probe` before libatspi starts: Qt closes a named connection
        // only when its last QDBusConnection object is gone.
        auto probe = QDBusConnection::connectToBus(address, QStringLiteral("tandro-a11y-probe"));
        const bool reachable = probe.isConnected();
        QDBusConnection::disconnectFromBus(QStringLiteral("tandro-a11y-probe"));
        if (!reachable) return false;
    }
    const int status = atspi_init();
    // atspi_init answers 0 when it has started the library and 1 when it was already running.
    if (status != 0 && status != 1) return false;
    // 1500 ms for a call, and 4 * 1500 = 6000 ms as the allowance for an application that is still
    // starting.
    atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs * 4);
    connected_ = true;
    return true;
}

// The lock is held for the whole search, so a write to an element from another thread waits until
// the lookup ends.
std::shared_ptr<AccessibleElement> AtspiAccessibility::focusedElement(int preferredProcess) {
    std::lock_guard lock(atspiLock());
    if (!ensureConnected()) return nullptr;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, &error);
    g_clear_error(&error);
    const int self = static_cast<int>(::getpid());
    std::vector<AtspiAccessible*> preferred;
    std::vector<AtspiAccessible*> others;
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
        g_clear_error(&error);
        if (!app) continue;
        const int pid = static_cast<int>(atspi_accessible_get_process_id(app, &error));
        g_clear_error(&error);
        // Each application reference is either released here or kept in one of the two lists,
        // which the search loop releases.
        if (pid == self) {
            g_object_unref(app);
        } else if (preferredProcess != 0 && pid == preferredProcess) {
            preferred.push_back(app);
        } else {
            others.push_back(app);
        }
    }
    g_object_unref(desktop);
    // The preferred process may own several applications; all of them come first, and the rest
    // keep the desktop's order.
    preferred.insert(preferred.end(), others.begin(), others.end());
    AtspiAccessible* found = nullptr;
    int visited = 0;
    for (AtspiAccessible* app : preferred) {
        // The loop goes on after a hit without searching further, since the remaining applications
        // still have to be released.
        if (!found) found = findFocusedEditable(app, 0, visited);
        g_object_unref(app);
    }
    if (!found) return nullptr;
    auto element = std::make_shared<AtspiElement>(found);
    // The element holds its own reference by now, so the one from the search is given back.
    g_object_unref(found);
    return element;
}

bool AtspiAccessibility::openSettings() {
    struct Panel {
        const char* program;
        QStringList arguments;
    };
    const Panel panels[] = {
        {"gnome-control-center", {QStringLiteral("universal-access")}},
        {"systemsettings", {QStringLiteral("kcm_access")}},
        {"xfce4-accessibility-settings", {}},
    };
    // Tries the panels in the order listed; one that is not installed or fails to launch leads on
    // to the next.
    for (const Panel& panel : panels) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(panel.program));
        if (!path.isEmpty() && QProcess::startDetached(path, panel.arguments)) return true;
    }
    return false;
}

}  // namespace tandro
