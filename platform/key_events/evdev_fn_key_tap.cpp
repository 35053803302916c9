/*
 * Opens the keyboards that have the trigger key and turns their raw kernel records into calls of
 * the installed handlers. install() gives each descriptor a notifier; when the event loop finds it
 * readable, readDevice() drains it, decode() classifies each record and the handler runs on the
 * spot. Because a handler may call back into remove() or setTriggerKey(), closing a device only
 * marks its record with fd -1, and the record itself is freed later from the event loop.
 * pressDevice_ links the two halves: a press sets it, and triggerKeyDown() asks that same device.
 */
#include "platform/key_events/evdev_fn_key_tap.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tandro {

EvdevFnKeyTap::EvdevFnKeyTap(DeviceOpener opener, KeyStateReader keyState)
    : opener_(std::move(opener)), keyState_(std::move(keyState)) {}

EvdevFnKeyTap::~EvdevFnKeyTap() {
    remove();
}

// While a device is still open the call changes nothing, not even the handlers. Otherwise dead
// records are cleared first, so a retry starts from an empty list.
bool EvdevFnKeyTap::install(FnKeyHandlers handlers) {
    if (isActive()) return true;
    remove();
    handlers_ = std::move(handlers);
    for (int fd : opener_ ? opener_(keyCode_) : std::vector<int>{}) {
        if (fd < 0) continue;
        auto device = std::make_unique<Device>();
        device->fd = fd;
        device->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        Device* raw = device.get();
        // The lambda may keep `raw` because each Device lives on the heap and stays put when
        // devices_ grows. With the notifier as context, the connection ends when the notifier
        // does.
        QObject::connect(raw->notifier.get(), &QSocketNotifier::activated, raw->notifier.get(),
                         [this, raw] { readDevice(*raw); });
        devices_.push_back(std::move(device));
    }
    return isActive();
}

bool EvdevFnKeyTap::isActive() const {
    for (const auto& device : devices_) {
        if (device->fd >= 0) return true;
    }
    return false;
}

void EvdevFnKeyTap::remove() {
    for (auto& device : devices_) closeDevice(*device);
    // A handler may remove the tap while one of its devices is being read: the
    // records go away only once the event loop is back.
    auto retired = std::make_shared<std::vector<std::unique_ptr<Device>>>(std::move(devices_));
    devices_.clear();
    if (!retired->empty()) {
        if (auto* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, [retired] { retired->clear(); }, Qt::QueuedConnection);
        }
    }
}

// With no devices the code is only stored for the next install(). Otherwise the devices are
// reopened, as another keyboard may have the new key; if none has it, isActive() turns false.
void EvdevFnKeyTap::setTriggerKey(TriggerKey key) {
    const int code = triggerKeyEvdevCode(key);
    if (code == keyCode_) return;
    keyCode_ = code;
    pressDevice_ = nullptr;
    if (devices_.empty()) return;
    FnKeyHandlers handlers = handlers_;
    remove();
    install(std::move(handlers));
}

std::optional<bool> EvdevFnKeyTap::triggerKeyDown() {
    if (!pressDevice_ || pressDevice_->fd < 0 || !keyState_) return std::nullopt;
    return keyState_(pressDevice_->fd, keyCode_);
}

std::optional<bool> EvdevFnKeyTap::readKeyState(int fd, int keyCode) {
    if (keyCode < 0 || keyCode > KEY_MAX) return std::nullopt;
    // One bit per key code, lowest bit first: KEY_FN is 464, so it is bit 0 of byte 58.
    unsigned char keys[KEY_MAX / 8 + 1] = {};
    if (::ioctl(fd, EVIOCGKEY(sizeof keys), keys) < 0) return std::nullopt;
    return (keys[keyCode / 8] & (1u << (keyCode % 8))) != 0;
}

// The trigger key is tested before Escape, so Escape chosen as trigger reports fnDown and not
// escapeDown. Auto-repeats of the trigger give fnDown again, while repeats and releases of other
// keys give none.
EvdevFnKeyTap::Report EvdevFnKeyTap::decode(const input_event& event, int keyCode) {
    if (event.type != EV_KEY) return Report::none;
    if (event.code == keyCode) {
        // 1 press, 2 auto-repeat (still down), 0 release.
        return event.value == 0 ? Report::fnUp : Report::fnDown;
    }
    if (event.value != 1) return Report::none;
    return event.code == KEY_ESC ? Report::escapeDown : Report::otherKeyDown;
}

void EvdevFnKeyTap::readDevice(Device& device) {
    char buffer[sizeof(input_event) * 64];
    for (;;) {
        const ssize_t got = ::read(device.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) {
            // The device went away or the kernel stopped the reader: this
            // device no longer reports anything.
            closeDevice(device);
            return;
        }
        device.pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t used = 0;
        // Only whole records are decoded; with 24-byte records, 60 bytes give two and leave 12 in
        // `pending` for the next read.
        while (device.pending.size() - used >= sizeof(input_event)) {
            input_event event;
            std::memcpy(&event, device.pending.data() + used, sizeof event);
            used += sizeof event;
            switch (decode(event, keyCode_)) {
            case Report::fnDown:
                pressDevice_ = &device;
                if (handlers_.fnChanged) handlers_.fnChanged(true);
                break;
            case Report::fnUp:
                if (pressDevice_ == &device) pressDevice_ = nullptr;
                if (handlers_.fnChanged) handlers_.fnChanged(false);
                break;
            case Report::otherKeyDown:
                if (handlers_.otherKeyPressed) handlers_.otherKeyPressed();
                break;
            case Report::escapeDown:
                if (handlers_.otherKeyPressed) handlers_.otherKeyPressed();
                // otherKeyPressed may just have closed this device, so fd is checked again before
                // the second handler.
                if (device.fd >= 0 && handlers_.escapePressed) handlers_.escapePressed();
                break;
            case Report::none: break;
            }
            // closeDevice() has emptied `pending` by then, so going on would make `size() - used`
            // wrap around and read past the buffer.
            if (device.fd < 0) return;  // a handler removed the tap or the device
        }
        device.pending.erase(0, used);
    }
}

void EvdevFnKeyTap::closeDevice(Device& device) {
    if (pressDevice_ == &device) pressDevice_ = nullptr;
    if (device.notifier) {
        // Disabled before the descriptor is closed, so the notifier never watches a number that
        // the system may hand out again.
        device.notifier->setEnabled(false);
        // Deleted later: this may run inside the notifier's own signal.
        device.notifier.release()->deleteLater();
    }
    if (device.fd >= 0) ::close(device.fd);
    device.fd = -1;
    device.pending.clear();
}

std::vector<int> EvdevFnKeyTap::openKeyboards(int keyCode) {
    std::vector<int> fds;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/input", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("event", 0) != 0) continue;
        // readDevice() reads until EAGAIN, so without O_NONBLOCK it would block the main thread
        // once the queue is empty.
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        unsigned char keys[KEY_MAX / 8 + 1] = {};
        const bool hasKey = keyCode >= 0 && keyCode <= KEY_MAX && ::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) >= 0 &&
                            (keys[keyCode / 8] & (1u << (keyCode % 8))) != 0;
        if (hasKey) {
            fds.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    return fds;
}

}  // namespace tandro
