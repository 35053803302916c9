// A clipboard manager for the desktop tests, as desktops run one: it owns the
// CLIPBOARD_MANAGER selection and, when a client that is about to exit asks it to
// convert SAVE_TARGETS, copies every format of the clipboard from that client,
// answers the request, and from then on owns the clipboard with the copies. It
// prints "ready" once it manages the clipboard and "saved <count>" after each
// handover, and stays until its standard input closes. A line "copy" on its standard input has
// it copy every format of the clipboard for itself, as managers that keep a history do at each
// new offer, and print "copied <count>".
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Saved {
    Atom target = None;
    Atom type = None;
    int format = 8;
    std::vector<unsigned char> bytes;
};

Display* display = nullptr;
Window window = None;
Atom clipboard = None;
Atom manager = None;
Atom targets = None;
Atom multiple = None;
Atom timestamp = None;
Atom saveTargets = None;
Atom incr = None;
Atom transfer = None;
std::vector<Saved> saved;
bool ownsClipboard = false;

// Waits up to `limitMs` for the SelectionNotify of our own conversion; other events wait their turn.
bool waitForNotify(XEvent& notify, int limitMs) {
    for (int waited = 0; waited <= limitMs; waited += 20) {
        if (XCheckTypedWindowEvent(display, window, SelectionNotify, &notify)) return true;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, 20);
    }
    return false;
}

// Converts CLIPBOARD to `target` and reads the answer; false when the owner refuses or is gone.
bool convert(Atom target, Saved& out) {
    XDeleteProperty(display, window, transfer);
    XConvertSelection(display, clipboard, target, transfer, window, CurrentTime);
    XEvent notify;
    if (!waitForNotify(notify, 10000) || notify.xselection.property == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, transfer, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success) {
        return false;
    }
    out.target = target;
    out.type = type;
    out.format = format;
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    if (data) out.bytes.assign(data, data + count * unit);
    if (data) XFree(data);
    return type != incr;  // large transfers in pieces are not kept here
}

// Copies every format of the clipboard's current offer; answers how many were copied.
std::size_t copyOffer() {
    Saved list;
    if (!convert(targets, list) || list.type != XA_ATOM) return 0;
    std::size_t copied = 0;
    const auto* atoms = reinterpret_cast<const long*>(list.bytes.data());
    for (std::size_t i = 0; i < list.bytes.size() / sizeof(long); ++i) {
        const Atom target = static_cast<Atom>(atoms[i]);
        if (target == targets || target == multiple || target == timestamp || target == saveTargets) continue;
        Saved copy;
        if (convert(target, copy)) ++copied;
    }
    return copied;
}

// An error about a client that went away meanwhile (its window gone before the answer) is
// reported and the manager goes on, as a desktop's does; Xlib's default would end it.
int reportError(Display*, XErrorEvent* error) {
    std::fprintf(stderr, "X error %d in request %d\n", error->error_code, error->request_code);
    return 0;
}

void saveClipboard(const XSelectionRequestEvent& request) {
    std::vector<Saved> copies;
    Saved list;
    bool ok = convert(targets, list) && list.type == XA_ATOM;
    if (ok) {
        const auto* atoms = reinterpret_cast<const long*>(list.bytes.data());
        const std::size_t n = list.bytes.size() / sizeof(long);
        for (std::size_t i = 0; i < n; ++i) {
            const Atom target = static_cast<Atom>(atoms[i]);
            if (target == targets || target == multiple || target == timestamp || target == saveTargets) continue;
            Saved copy;
            if (convert(target, copy)) copies.push_back(std::move(copy));
        }
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = ok ? (request.property != None ? request.property : request.target) : None;
    reply.xselection.time = request.time;
    if (ok) {
        saved = std::move(copies);
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        ownsClipboard = XGetSelectionOwner(display, clipboard) == window;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
    std::printf("saved %zu\n", ok ? saved.size() : std::size_t{0});
    std::fflush(stdout);
}

void answer(const XSelectionRequestEvent& request) {
    Atom property = request.property != None ? request.property : request.target;
    bool ok = false;
    if (request.selection == manager && request.target == saveTargets) {
        saveClipboard(request);
        return;
    }
    if (request.selection == clipboard && ownsClipboard) {
        if (request.target == targets) {
            std::vector<long> list{static_cast<long>(targets)};
            for (const Saved& s : saved) list.push_back(static_cast<long>(s.target));
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
            ok = true;
        } else {
            for (const Saved& s : saved) {
                if (s.target != request.target) continue;
                const std::size_t unit = s.format == 32 ? sizeof(long) : static_cast<std::size_t>(s.format / 8);
                XChangeProperty(display, request.requestor, property, s.type, s.format, PropModeReplace,
                                s.bytes.data(), static_cast<int>(s.bytes.size() / unit));
                ok = true;
                break;
            }
        }
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = ok ? property : None;
    reply.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
}

}  // namespace

int main() {
    display = XOpenDisplay(nullptr);
    if (!display) return 1;
    XSetErrorHandler(reportError);
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    clipboard = XInternAtom(display, "CLIPBOARD", False);
    manager = XInternAtom(display, "CLIPBOARD_MANAGER", False);
    targets = XInternAtom(display, "TARGETS", False);
    multiple = XInternAtom(display, "MULTIPLE", False);
    timestamp = XInternAtom(display, "TIMESTAMP", False);
    saveTargets = XInternAtom(display, "SAVE_TARGETS", False);
    incr = XInternAtom(display, "INCR", False);
    transfer = XInternAtom(display, "TANDRO_TEST_MANAGER", False);
    XSetSelectionOwner(display, manager, window, CurrentTime);
    if (XGetSelectionOwner(display, manager) != window) return 2;
    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest) answer(event.xselectionrequest);
            if (event.type == SelectionClear && event.xselectionclear.selection == clipboard) ownsClipboard = false;
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) {
            char buffer[64];
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count <= 0) break;
            if (std::string(buffer, static_cast<std::size_t>(count)).find("copy") != std::string::npos) {
                std::printf("copied %zu\n", copyOffer());
                std::fflush(stdout);
            }
        }
    }
    XCloseDisplay(display);
    return 0;
}
