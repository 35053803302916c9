#pragma once

#include "platform/keychain/keychain.h"

#include <map>
#include <mutex>
#include <utility>

namespace tandro {

// A keychain held in memory, for tests and for running without a secret daemon.
// Failures can be switched on to see how callers cope with a store that refuses
// to read or write.
class MemoryKeychain : public Keychain {
public:
    std::optional<std::string> read(const std::string& service, const std::string& account) override;
    bool replace(const std::string& service, const std::string& account, const std::string& value) override;
    bool remove(const std::string& service, const std::string& account) override;

    // While set, every write (replace) fails and leaves the store as it was.
    void setFailWrites(bool fail);
    // Fails only writes for this account name (empty: none).
    void setFailWritesFor(std::string account);
    // While set, every read answers nothing.
    void setFailReads(bool fail);

    // How many items the store holds.
    std::size_t count() const;

private:
    using Key = std::pair<std::string, std::string>;

    mutable std::mutex mutex_;
    std::map<Key, std::string> items_;
    bool failWrites_ = false;
    bool failReads_ = false;
    std::string failWritesFor_;
};

}  // namespace tandro
