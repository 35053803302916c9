#pragma once

#include "platform/input_synthesis/clipboard_read_rule.h"
#include "platform/input_synthesis/clipboard_reads.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <vector>

namespace tandro {

// ClipboardReads on X11 for the application's own clipboard: Qt answers the selection requests
// of other clients on the application's connection to the X server, and this filter sees each
// request just before Qt answers it. Only a conversion to one of the text names a paste offers
// counts (offeredTextTargetNames()); a request for a format the paste does not offer is refused by
// Qt and the target asks again. The client that owns the CLIPBOARD_MANAGER selection copies every
// offer for itself: its requests never count. Two windows belong to the same client when their ids
// share the client's resource-id base. Without an X11 application (offscreen, Wayland) no read is
// ever reported. Main thread only: Qt runs native event filters on it.
class XcbClipboardReads : public ClipboardReads, public QAbstractNativeEventFilter {
public:
    XcbClipboardReads();
    ~XcbClipboardReads() override;
    XcbClipboardReads(const XcbClipboardReads&) = delete;
    XcbClipboardReads& operator=(const XcbClipboardReads&) = delete;

    static XcbClipboardReads& shared();

    void watch(unsigned long window, std::function<void(ClipboardReader)> onRead) override;
    void cancel() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    bool prepare();
    // Whether the conversion is one of the text offered.
    bool isTextTarget(std::uint32_t target) const;
    // The window that owns CLIPBOARD_MANAGER now (0: none).
    std::uint32_t clipboardManagerOwner() const;

    bool installed_ = false;
    bool prepared_ = false;
    void* connection_ = nullptr;  // xcb_connection_t*
    ClipboardReadRule rule_;
    std::uint32_t clipboard_ = 0;
    std::uint32_t clipboardManager_ = 0;
    // The atoms of the offered text names.
    std::vector<std::uint32_t> textTargets_;
    unsigned long window_ = 0;
    std::function<void(ClipboardReader)> onRead_;
};

}  // namespace tandro
