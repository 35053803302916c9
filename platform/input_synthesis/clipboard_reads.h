#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tandro {

// One request of another client for the text this process offers on the clipboard or the
// primary selection, as its owner is asked it.
class ClipboardRequest {
public:
    virtual ~ClipboardRequest() = default;

    // Whether it asks for the primary selection (else the clipboard).
    virtual bool primary() const = 0;
    // Whether it comes from the application named by its top-level `window` and `processId`: a
    // window of the client that owns `window`, a window inside `window`, or a window of that
    // process. Both 0 (an application not known): any requestor.
    virtual bool comesFrom(unsigned long window, int processId) const = 0;
};

// Lets this process answer each reader of what it offers on the clipboard or the primary
// selection with the text meant for it, and tells when such an answer has gone out, so that a
// paste knows its own target has read it.
class ClipboardReads {
public:
    // The text to hand to this requestor, or none to leave the request to the clipboard, which
    // answers it with what it holds.
    using Answer = std::function<std::optional<std::string>(const ClipboardRequest&)>;

    virtual ~ClipboardReads() = default;

    // From now on each request for the offered text (a conversion to one of the text names
    // offered; not the list of formats, a format not offered, nor the clipboard manager's copy)
    // is put to `answer` first, on the main thread, before the clipboard answers it. A text given
    // is what that requestor gets; then `answered` runs, on the main thread through its event
    // loop. Replaces what was set.
    virtual void serve(Answer answer, std::function<void()> answered) = 0;
    // Leaves every request to the clipboard again.
    virtual void stop() = 0;
    // Asks the desktop's clipboard manager to copy what this process holds on the clipboard, and
    // waits (the event loop runs, so its reads are answered) until it says it has, or `bound` has
    // passed. True once it has; then the primary selection is let go too, so that nothing asks the
    // manager again. False without a manager, when this process does not hold the clipboard, or
    // when the manager did not answer in time. Where no manager can be asked, nothing is done.
    virtual bool handOverToManager(std::chrono::milliseconds bound) {
        (void)bound;
        return false;
    }
};

}  // namespace tandro
