/*
 * Swaps an environment variable on construction and restores it on destruction.
 */
#include "tests/support/scoped_env.h"

#include <cstdlib>
#include <utility>

namespace tandro::test {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // Copied before the change, because setenv or unsetenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

}  // namespace tandro::test
