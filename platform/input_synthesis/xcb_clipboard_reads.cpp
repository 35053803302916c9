#include "platform/input_synthesis/xcb_clipboard_reads.h"

#include "platform/thread_sanitizer/unseen_order.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QString>
#include <QTimer>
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

// The window's _NET_WM_PID, or 0.
int processOf(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t netWmPid) {
    if (netWmPid == XCB_ATOM_NONE) return 0;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, netWmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    if (!reply) return 0;
    int pid = 0;
    if (reply->format == 32 && reply->type == XCB_ATOM_CARDINAL && xcb_get_property_value_length(reply) == 4) {
        pid = static_cast<int>(*static_cast<const std::uint32_t*>(xcb_get_property_value(reply)));
    }
    std::free(reply);
    return pid;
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
    // The server's largest request, with room for the request's own fields; it does not change
    // while the connection lasts, so it is asked once.
    maxTextBytes_ = static_cast<std::size_t>(xcb_get_maximum_request_length(connection)) * 4 - 64;
    clipboard_ = internAtom(connection, "CLIPBOARD");
    clipboardManager_ = internAtom(connection, "CLIPBOARD_MANAGER");
    utf8String_ = internAtom(connection, "UTF8_STRING");
    text_ = internAtom(connection, "TEXT");
    netWmPid_ = internAtom(connection, "_NET_WM_PID");
    saveTargets_ = internAtom(connection, "SAVE_TARGETS");
    handOverProperty_ = internAtom(connection, "TANDRO_CLIPBOARD_SAVE");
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

ClipboardRequestor XcbClipboardReads::describe(std::uint32_t window) const {
    auto* connection = static_cast<xcb_connection_t*>(connection_);
    ClipboardRequestor requestor;
    requestor.window = window;
    xcb_window_t current = window;
    for (int depth = 0; current != XCB_WINDOW_NONE && depth < 32; ++depth) {
        if (requestor.processId == 0) requestor.processId = processOf(connection, current, netWmPid_);
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, current), nullptr);
        if (!tree) break;
        const xcb_window_t parent = tree->parent;
        const xcb_window_t root = tree->root;
        std::free(tree);
        if (parent == XCB_WINDOW_NONE || parent == root) break;
        requestor.ancestors.push_back(parent);
        current = parent;
    }
    return requestor;
}

bool XcbClipboardReads::answerWith(const void* message, const std::string& text) const {
    auto* connection = static_cast<xcb_connection_t*>(connection_);
    const auto& request = *static_cast<const xcb_selection_request_event_t*>(message);
    const std::size_t limit = maxTextBytes_;
    std::string bytes = text;
    xcb_atom_t type = request.target;
    if (request.target == XCB_ATOM_STRING) {
        // ICCCM's STRING is Latin-1.
        const QByteArray latin1 = QString::fromStdString(text).toLatin1();
        bytes.assign(latin1.constData(), static_cast<std::size_t>(latin1.size()));
    } else if (request.target == text_) {
        // TEXT lets the owner choose the encoding, named by the type.
        type = utf8String_;
    }
    if (bytes.size() > limit) return false;
    // An obsolete requestor names no property: the target's name serves.
    const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property, type, 8,
                        static_cast<std::uint32_t>(bytes.size()), bytes.data());
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    char event[32] = {};
    static_assert(sizeof notify <= sizeof event);
    std::memcpy(event, &notify, sizeof notify);
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, event);
    xcb_flush(connection);
    return true;
}

void XcbClipboardReads::serve(Answer answer, std::function<void()> answered) {
    answer_ = std::move(answer);
    answered_ = std::move(answered);
    prepare();
}

void XcbClipboardReads::stop() {
    answer_ = nullptr;
    answered_ = nullptr;
}

bool XcbClipboardReads::handOverToManager(std::chrono::milliseconds bound) {
    if (!prepare() || saveTargets_ == XCB_ATOM_NONE || clipboardManager_ == XCB_ATOM_NONE) return false;
    // The manager keeps the clipboard only, not the primary selection.
    QClipboard* board = QGuiApplication::clipboard();
    if (!board->ownsClipboard() || clipboardManagerOwner() == XCB_WINDOW_NONE) return false;
    auto* connection = static_cast<xcb_connection_t*>(connection_);
    // A window of its own asks, so that no answer for another conversion is taken for this one;
    // it has no property yet, which asks the manager to copy every format offered.
    const xcb_window_t window = xcb_generate_id(connection);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    handOverWindow_ = window;
    handOverAnswered_ = false;
    handOverSaved_ = false;
    xcb_convert_selection(connection, window, clipboardManager_, saveTargets_, handOverProperty_, XCB_CURRENT_TIME);
    xcb_flush(connection);
    // The manager reads each format from this process, which answers through its event loop; the
    // answer to the request ends the wait. The timer looks now and then whether the manager is
    // still there: one that goes never answers.
    QTimer look;
    look.start(100);
    QElapsedTimer waited;
    waited.start();
    while (!handOverAnswered_ && waited.elapsed() < bound.count()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!handOverAnswered_ && clipboardManagerOwner() == XCB_WINDOW_NONE) break;
    }
    handOverWindow_ = 0;
    xcb_destroy_window(connection, window);
    xcb_flush(connection);
    // Qt hands over again when the application object goes if this process still owns a
    // selection then: the primary selection, which ends with the process anyway, is let go now,
    // so the manager is not asked twice (it may own the clipboard by then, and copy from itself).
    if (handOverSaved_ && board->ownsSelection()) board->clear(QClipboard::Selection);
    return handOverSaved_;
}

namespace {

// A request as the answer is given it: the requestor is described only when asked.
class XcbRequest : public ClipboardRequest {
public:
    XcbRequest(bool primary, const ClipboardReadRule& rule, std::function<ClipboardRequestor()> describe)
        : primary_(primary), rule_(rule), describe_(std::move(describe)) {}
    bool primary() const override { return primary_; }
    bool comesFrom(unsigned long window, int processId) const override {
        if (!described_) {
            requestor_ = describe_();
            described_ = true;
        }
        return rule_.comesFrom(requestor_, window, processId);
    }

private:
    bool primary_;
    const ClipboardReadRule& rule_;
    std::function<ClipboardRequestor()> describe_;
    mutable bool described_ = false;
    mutable ClipboardRequestor requestor_;
};

}  // namespace

bool XcbClipboardReads::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if ((!answer_ && handOverWindow_ == 0) || eventType != "xcb_generic_event_t") return false;
    // Qt's X11 plugin read the event on a thread of its own and passed it here through a queue
    // of its own; every X event is 32 bytes long.
    xcb_selection_request_event_t copy{};
    static_assert(sizeof copy <= 32);
    unseen_order::copyHandedOver(&copy, message, sizeof copy);
    if ((copy.response_type & 0x7f) == XCB_SELECTION_NOTIFY && handOverWindow_ != 0) {
        xcb_selection_notify_event_t notify{};
        static_assert(sizeof notify <= sizeof copy);
        std::memcpy(&notify, &copy, sizeof notify);
        if (notify.requestor != handOverWindow_ || notify.selection != clipboardManager_) return false;
        handOverAnswered_ = true;
        handOverSaved_ = notify.property != XCB_ATOM_NONE;
        return true;
    }
    if (!answer_) return false;
    if ((copy.response_type & 0x7f) != XCB_SELECTION_REQUEST) return false;
    const xcb_selection_request_event_t* request = &copy;
    if (request->selection != clipboard_ && request->selection != XCB_ATOM_PRIMARY) return false;
    // Only requests for the offered text are answered here; the manager's question for its owner
    // is asked only then.
    if (!isTextTarget(request->target)) return false;
    if (rule_.isManager(request->requestor, clipboardManagerOwner())) return false;
    const std::uint32_t requestorWindow = request->requestor;
    XcbRequest asked(request->selection == XCB_ATOM_PRIMARY, rule_,
                     [this, requestorWindow] { return describe(requestorWindow); });
    const std::optional<std::string> text = answer_(asked);
    if (!text) return false;
    // A text too long for one write is left to Qt, which hands the clipboard's over in pieces.
    const bool answered = answerWith(request, *text);
    // The requestor has its answer: the watcher is told through the event loop.
    if (answered_) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [told = answered_] { told(); }, Qt::QueuedConnection);
    }
    return answered;
}

}  // namespace tandro
