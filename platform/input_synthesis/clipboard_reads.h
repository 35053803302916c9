#pragma once

#include <functional>

namespace tandro {

// Tells when another application has read what this process offers on the clipboard or the
// primary selection, so that the offer can be withdrawn only once it has been taken.
class ClipboardReads {
public:
    virtual ~ClipboardReads() = default;

    // Calls `onRead` once, on the main thread and after the data has been handed over, at the
    // first request for the clipboard's or the primary selection's text (a conversion answered
    // with the text; not the list of formats, a format not offered, nor the clipboard manager's
    // copy) made by the client that owns `window`; any other client's request counts when
    // `window` is 0. Replaces a watch still waiting.
    virtual void watch(unsigned long window, std::function<void()> onRead) = 0;
    // Drops the waiting watch, if any.
    virtual void cancel() = 0;
};

}  // namespace tandro
