#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

namespace tandro::test {

// A small tmpfs mounted on a folder while this lives, for tests of a full disk. Where mounts
// are not allowed `mounted()` is false and `error()` says why (errno), and the test skips.
class TmpfsMount {
public:
    // `size` as the mount option takes it, e.g. "256k".
    TmpfsMount(std::filesystem::path at, const std::string& size) : at_(std::move(at)) {
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~TmpfsMount() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    int error() const { return error_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    int error_ = 0;
};

}  // namespace tandro::test
