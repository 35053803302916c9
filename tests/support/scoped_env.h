#pragma once

#include <optional>
#include <string>

namespace tandro::test {

// Sets an environment variable (or, given nothing, unsets it) for the object's life; the
// previous value (or its absence) comes back when it goes away.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace tandro::test
