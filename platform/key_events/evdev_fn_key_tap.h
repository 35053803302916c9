#pragma once

#include "platform/key_events/fn_key_source.h"

#include <linux/input.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;

namespace tandro {

// The fn key read straight from the kernel's input devices: raw `input_event`
// records from /dev/input/event* keyboards that report KEY_FN. Installing works
// only when such a device can be read, which is what "trusted" means for the
// event tap. Devices are read on the main thread through socket notifiers; a
// device that fails or closes is dropped, and once none is left the tap reports
// itself inactive so the owner makes it anew.
class EvdevFnKeyTap : public FnKeySource {
public:
    // Opens the devices to read for a key (its KEY_* code); answers open, non-blocking file
    // descriptors that the tap then owns. The default opens the readable keyboards of
    // /dev/input that report the key.
    using DeviceOpener = std::function<std::vector<int>(int keyCode)>;

    // Asks an open device whether a key (its KEY_* code) is down now; none when the device
    // cannot tell. The default asks the kernel (EVIOCGKEY).
    using KeyStateReader = std::function<std::optional<bool>(int fd, int keyCode)>;

    explicit EvdevFnKeyTap(DeviceOpener opener = openKeyboards, KeyStateReader keyState = readKeyState);
    ~EvdevFnKeyTap() override;

    bool install(FnKeyHandlers handlers) override;
    bool isActive() const override;
    void remove() override;
    // Opens the devices of the new key at once when installed.
    void setTriggerKey(TriggerKey key) override;
    // The state of the key on the device that reported the last press, asked of that device.
    std::optional<bool> triggerKeyDown() override;

    // What one record means: the trigger key (`keyCode`) down or up, Escape down, another key
    // down, or nothing.
    enum class Report { none, fnDown, fnUp, otherKeyDown, escapeDown };
    static Report decode(const input_event& event, int keyCode = KEY_FN);

    // The readable /dev/input/event* devices whose key bits include `keyCode`.
    static std::vector<int> openKeyboards(int keyCode);
    // Whether `keyCode` is down on the device open as `fd`, from the kernel's key state bits.
    static std::optional<bool> readKeyState(int fd, int keyCode);

private:
    struct Device {
        int fd = -1;
        std::unique_ptr<QSocketNotifier> notifier;
        std::string pending;  // bytes of a record not yet complete
    };

    void readDevice(Device& device);
    void closeDevice(Device& device);

    DeviceOpener opener_;
    KeyStateReader keyState_;
    FnKeyHandlers handlers_;
    int keyCode_ = KEY_FN;
    // The device that reported the last press of the key (null once it is closed or released).
    const Device* pressDevice_ = nullptr;
    std::vector<std::unique_ptr<Device>> devices_;
};

}  // namespace tandro
