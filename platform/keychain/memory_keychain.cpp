/*
 * Keeps values in a map keyed by the service and account pair. Every method takes the same mutex,
 * so the items and the failure switches can be used from several threads; a switch changes what
 * later calls answer and leaves the stored items alone.
 */
#include "platform/keychain/memory_keychain.h"

namespace tandro {

std::optional<std::string> MemoryKeychain::read(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (failReads_) return std::nullopt;
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

bool MemoryKeychain::replace(const std::string& service, const std::string& account, const std::string& value) {
    std::lock_guard lock(mutex_);
    // Tested before the map is touched, so a refused write keeps the earlier value.
    if (failWrites_ || (!failWritesFor_.empty() && failWritesFor_ == account)) return false;
    items_[{service, account}] = value;
    return true;
}

bool MemoryKeychain::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (failWrites_) return false;
    // Erasing a missing key does nothing, so removing an absent item also answers true.
    items_.erase({service, account});
    return true;
}

void MemoryKeychain::setFailWrites(bool fail) {
    std::lock_guard lock(mutex_);
    failWrites_ = fail;
}

void MemoryKeychain::setFailWritesFor(std::string account) {
    std::lock_guard lock(mutex_);
    failWritesFor_ = std::move(account);
}

void MemoryKeychain::setFailReads(bool fail) {
    std::lock_guard lock(mutex_);
    failReads_ = fail;
}

std::size_t MemoryKeychain::count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace tandro
