#include "platform/input_synthesis/xcb_clipboard_reads.h"

#include "platform/thread_sanitizer/unseen_order.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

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
    resourceMask_ = xcb_get_setup(connection)->resource_id_mask;
    clipboard_ = internAtom(connection, "CLIPBOARD");
    clipboardManager_ = internAtom(connection, "CLIPBOARD_MANAGER");
    utf8String_ = internAtom(connection, "UTF8_STRING");
    text_ = internAtom(connection, "TEXT");
    textPlain_ = internAtom(connection, "text/plain");
    app->installNativeEventFilter(this);
    installed_ = true;
    return true;
}

bool XcbClipboardReads::isTextTarget(std::uint32_t target) const {
    return target != XCB_ATOM_NONE &&
           (target == utf8String_ || target == XCB_ATOM_STRING || target == text_ || target == textPlain_);
}

bool XcbClipboardReads::fromClipboardManager(std::uint32_t requestor) const {
    auto* connection = static_cast<xcb_connection_t*>(connection_);
    if (!connection || clipboardManager_ == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboardManager_), nullptr);
    if (!reply) return false;
    const xcb_window_t owner = reply->owner;
    std::free(reply);
    return owner != XCB_WINDOW_NONE && (owner & ~resourceMask_) == (requestor & ~resourceMask_);
}

void XcbClipboardReads::watch(unsigned long window, std::function<void()> onRead) {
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
    // The list of formats (TARGETS), a request that is no read of the data (TIMESTAMP, MULTIPLE,
    // SAVE_TARGETS) or one for a format Qt refuses: the target has not got the text yet.
    if (!isTextTarget(request->target)) return false;
    // A clipboard manager or history that copies every new offer is no paste into the target.
    if (window_ != 0 && (request->requestor & ~resourceMask_) != (window_ & ~resourceMask_)) return false;
    if (fromClipboardManager(request->requestor)) return false;
    // Qt answers the request once this filter returns: the watcher is told after that.
    std::function<void()> onRead = std::move(onRead_);
    cancel();
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(onRead), Qt::QueuedConnection);
    return false;
}

}  // namespace tandro
