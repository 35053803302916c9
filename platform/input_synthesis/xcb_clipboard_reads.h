#pragma once

#include "platform/input_synthesis/clipboard_reads.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>

namespace tandro {

// ClipboardReads on X11 for the application's own clipboard: Qt answers the selection requests
// of other clients on the application's connection to the X server, and this filter sees each
// request just before Qt answers it. Two windows belong to the same client when their ids share
// the client's resource-id base. Without an X11 application (offscreen, Wayland) no read is ever
// reported.
class XcbClipboardReads : public ClipboardReads, public QAbstractNativeEventFilter {
public:
    XcbClipboardReads();
    ~XcbClipboardReads() override;
    XcbClipboardReads(const XcbClipboardReads&) = delete;
    XcbClipboardReads& operator=(const XcbClipboardReads&) = delete;

    static XcbClipboardReads& shared();

    void watch(unsigned long window, std::function<void()> onRead) override;
    void cancel() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    bool prepare();

    bool installed_ = false;
    bool prepared_ = false;
    void* connection_ = nullptr;  // xcb_connection_t*
    std::uint32_t resourceMask_ = 0;
    std::uint32_t clipboard_ = 0;
    std::uint32_t targets_ = 0;
    std::uint32_t multiple_ = 0;
    std::uint32_t timestamp_ = 0;
    std::uint32_t saveTargets_ = 0;
    unsigned long window_ = 0;
    std::function<void()> onRead_;
};

}  // namespace tandro
