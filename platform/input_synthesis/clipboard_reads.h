#pragma once

#include <functional>

namespace tandro {

// Who read what this process offers on the clipboard or the primary selection.
enum class ClipboardReader {
    // The client that owns the window the paste went to (any client when no window was given).
    target,
    // Some other client (never the clipboard manager, whose copies are no reads).
    otherClient,
};

// Tells when another application has read what this process offers on the clipboard or the primary
// selection, so that the offer can be withdrawn only once it has been taken.
class ClipboardReads {
public:
    virtual ~ClipboardReads() = default;

    // Calls `onRead`, on the main thread and after the data has been handed over, for each request
    // for the offered text (a conversion to one of the text names offered; not the list of formats,
    // a format not offered, nor the clipboard manager's copy), telling who made it: the client that
    // owns `window` (any client when `window` is 0) or another. The target's read ends the watch;
    // another client's read is reported and the watch goes on. Replaces a watch still waiting.
    virtual void watch(unsigned long window, std::function<void(ClipboardReader)> onRead) = 0;
    // Drops the waiting watch, if any.
    virtual void cancel() = 0;
};

}  // namespace tandro
