#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tandro::test {

// Makes file permissions bind the calling thread for one scope, also when the
// tests run as root: the thread's effective capabilities that override them
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) are dropped and given back at the
// end. A folder made mode 0 then cannot be opened, as for any other user.
// Only this thread is affected; threads started meanwhile inherit the drop.
class ScopedAccessChecks {
public:
    ScopedAccessChecks() {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header, reduced) == 0;
    }
    ~ScopedAccessChecks() {
        if (!dropped_) return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, saved_);
    }
    ScopedAccessChecks(const ScopedAccessChecks&) = delete;
    ScopedAccessChecks& operator=(const ScopedAccessChecks&) = delete;

private:
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

}  // namespace tandro::test
