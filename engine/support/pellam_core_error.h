#pragma once

#include <stdexcept>
#include <string>

namespace murmelo {

// The support module's error. Its one case, invalid configuration, carries the text shown to
// the user as its description (`what()`).
class PellamCoreError : public std::runtime_error {
public:
    enum class Kind { invalidConfiguration };

    static PellamCoreError invalidConfiguration(const std::string& message) {
        return PellamCoreError(Kind::invalidConfiguration, message);
    }

    Kind kind() const { return kind_; }
    std::string localizedDescription() const { return what(); }

private:
    PellamCoreError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind_;
};

}  // namespace murmelo
