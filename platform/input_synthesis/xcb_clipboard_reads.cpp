#include "platform/input_synthesis/xcb_clipboard_reads.h"

#include "platform/thread_sanitizer/unseen_order.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tandro {
namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

XcbClipboardReads::XcbClipboardReads() = default;

XcbClipboardReads::~XcbClipboardReads() {
    if (installed_ && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

XcbClipboardReads& XcbClipboardReads::shared() {
    static XcbClipboardReads reads;
    return reads;
}

bool XcbClipboardReads::prepare() {
    if (prepared_) return connection_ != nullptr;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return false;
    prepared_ = true;
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    auto* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return false;
    connection_ = connection;
    rule_.resourceMask = xcb_get_setup(connection)->resource_id_mask;
    clipboard_ = internAtom(connection, "CLIPBOARD");
    clipboardManager_ = internAtom(connection, "CLIPBOARD_MANAGER");
    for (std::string_view name : offeredTextTargetNames()) {
        const xcb_atom_t atom = internAtom(connection, std::string(name).c_str());
        if (atom != XCB_ATOM_NONE) textTargets_.push_back(atom);
    }
    app->installNativeEventFilter(this);
    installed_ = true;
    return true;
}

bool XcbClipboardReads::isTextTarget(std::uint32_t target) const {
    return target != XCB_ATOM_NONE && std::find(textTargets_.begin(), textTargets_.end(), target) != textTargets_.end();
}

std::uint32_t XcbClipboardReads::clipboardManagerOwner() const {
    auto* connection = static_cast<xcb_connection_t*>(connection_);
    if (!connection || clipboardManager_ == XCB_ATOM_NONE) return 0;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboardManager_), nullptr);
    if (!reply) return 0;
    const xcb_window_t owner = reply->owner;
    std::free(reply);
    return owner;
}

void XcbClipboardReads::watch(unsigned long window, std::function<void(ClipboardReader)> onRead) {
    window_ = window;
    onRead_ = std::move(onRead);
    prepare();
}

void XcbClipboardReads::cancel() {
    onRead_ = nullptr;
    window_ = 0;
}

bool XcbClipboardReads::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!onRead_ || eventType != "xcb_generic_event_t") return false;
    // Qt's X11 plugin read the event on a thread of its own and passed it here through a queue
    // of its own; every X event is 32 bytes long.
    xcb_selection_request_event_t copy{};
    static_assert(sizeof copy <= 32);
    unseen_order::copyHandedOver(&copy, message, sizeof copy);
    if ((copy.response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
    const xcb_selection_request_event_t* request = &copy;
    if (request->selection != clipboard_ && request->selection != XCB_ATOM_PRIMARY) return false;
    // Only requests for the offered text count; the manager's question for its owner is asked
    // only then.
    const bool textTarget = isTextTarget(request->target);
    if (!textTarget) return false;
    const std::optional<ClipboardReader> reader =
        rule_.classify(textTarget, request->requestor, window_, clipboardManagerOwner());
    if (!reader) return false;
    // Qt answers the request once this filter returns: the watcher is told after that. The
    // target's read ends the watch; another client's leaves it waiting for the target's.
    std::function<void(ClipboardReader)> onRead = onRead_;
    if (*reader == ClipboardReader::target) cancel();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [onRead = std::move(onRead), reader = *reader] { onRead(reader); },
        Qt::QueuedConnection);
    return false;
}

}  // namespace tandro
