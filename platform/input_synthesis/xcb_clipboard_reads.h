#pragma once

#include "platform/input_synthesis/clipboard_read_rule.h"
#include "platform/input_synthesis/clipboard_reads.h"

#include <QAbstractNativeEventFilter>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tandro {

// ClipboardReads on X11 for the application's own clipboard: Qt answers the selection requests
// of other clients on the application's connection to the X server, and this filter sees each
// request just before Qt does. A request for one of the text names a paste offers
// (offeredTextTargetNames()) is put to the answer set by serve(); when that gives a text, the
// filter writes it to the requestor in the format asked and tells it so, and Qt never sees the
// request. A request for a format the paste does not offer is left to Qt, which refuses it, and
// the requestor asks again. The client that owns the CLIPBOARD_MANAGER selection copies every
// offer for itself: its requests are left to Qt. Without an X11 application (offscreen, Wayland)
// no request is ever seen. At quit it hands what the application holds to the clipboard
// manager itself, while the event loop runs: Qt's own hand-over, when the application object
// goes, answers the manager's reads outside the event loop and on a busy machine gives up after
// its fixed few seconds, so the process ended in the middle of the manager's copy. Main thread
// only: Qt runs native event filters on it.
class XcbClipboardReads : public ClipboardReads, public QAbstractNativeEventFilter {
public:
    XcbClipboardReads();
    ~XcbClipboardReads() override;
    XcbClipboardReads(const XcbClipboardReads&) = delete;
    XcbClipboardReads& operator=(const XcbClipboardReads&) = delete;

    static XcbClipboardReads& shared();

    void serve(Answer answer, std::function<void()> answered) override;
    void stop() override;
    bool handOverToManager(std::chrono::milliseconds bound) override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    bool prepare();
    // Whether the conversion is one of the text offered.
    bool isTextTarget(std::uint32_t target) const;
    // The window that owns CLIPBOARD_MANAGER now (0: none).
    std::uint32_t clipboardManagerOwner() const;
    // The requestor's parents and process, as the server tells them.
    ClipboardRequestor describe(std::uint32_t window) const;
    // Writes `text` to the requestor as the conversion it asked for and tells it so; false when
    // the text is too long for one write (Qt then hands it over in pieces).
    bool answerWith(const void* request, const std::string& text) const;

    bool installed_ = false;
    bool prepared_ = false;
    void* connection_ = nullptr;  // xcb_connection_t*
    ClipboardReadRule rule_;
    std::uint32_t clipboard_ = 0;
    std::uint32_t clipboardManager_ = 0;
    std::uint32_t utf8String_ = 0;
    std::uint32_t text_ = 0;
    std::uint32_t netWmPid_ = 0;
    std::uint32_t saveTargets_ = 0;
    std::uint32_t handOverProperty_ = 0;
    std::size_t maxTextBytes_ = 0;  // the longest text one property write can carry
    // The atoms of the offered text names.
    std::vector<std::uint32_t> textTargets_;
    Answer answer_;
    std::function<void()> answered_;
    // The window that asked the manager to save the clipboard, while its answer is awaited (0:
    // none), and whether the answer came and said so.
    std::uint32_t handOverWindow_ = 0;
    bool handOverAnswered_ = false;
    bool handOverSaved_ = false;
};

}  // namespace tandro
